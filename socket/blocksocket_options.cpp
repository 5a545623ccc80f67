// Socket options, stream transfers, peeking, the pending count and datagrams.
// (placeholder bodies; filled in with the options work)
#include "socket/blocksocket.h"

namespace hopcheck {

void TBlockSocket::SendStreamData(TStream&) {}
void TBlockSocket::SendSizedStream(TStream&) {}
void TBlockSocket::SendSizedStreamNet(TStream&) {}
void TBlockSocket::ReadStreamToEnd(TStream&, int) {}
void TBlockSocket::ReadSizedStream(TStream&, int) {}
void TBlockSocket::ReadSizedStreamNet(TStream&, int) {}
int TBlockSocket::PeekBytes(void*, int) { return -1; }
uint8_t TBlockSocket::PeekOneByte(int) { return 0; }
int TBlockSocket::PendingByteCount() {
    uint32_t n = 0;
    return SockIoctl(SocketHandle, 0x4004667Fu, n) == 0 ? static_cast<int>(n) : 0;
}
int TBlockSocket::SendDatagram(const void*, int) { return -1; }
int TBlockSocket::ReceiveDatagram(void*, int) { return -1; }
void TBlockSocket::ApplyOption(std::unique_ptr<TSocketOption>) {}
void TBlockSocket::QueueOption(std::unique_ptr<TSocketOption> Option) {
    if (SocketHandle == -1) QueuedOptions.insert(QueuedOptions.begin(), std::move(Option));
}
void TBlockSocket::ApplyQueuedOptions() { QueuedOptions.clear(); }
void TBlockSocket::SetReceiveBufferSize(int32_t) {}
void TBlockSocket::SetSendBufferSize(int32_t) {}
void TBlockSocket::DiscardPendingInput() {}

}  // namespace hopcheck
