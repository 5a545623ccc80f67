// Handle lifecycle, error capture, address preparation, bind, connect, send and the
// buffered receive path. (placeholder; completed with the core work)
#include "socket/blocksocket.h"

namespace hopcheck {

TBlockSocket::TBlockSocket() = default;
TBlockSocket::~TBlockSocket() = default;
void TBlockSocket::CloseConnection() { AbortConnection(); }
void TBlockSocket::AbortConnection() {}
void TBlockSocket::ConnectTo(const std::string&, const std::string&) {}
int TBlockSocket::SendBytes(const void*, int) { return 0; }
void TBlockSocket::SendText(const std::string& Data) { SendBytes(Data.data(), static_cast<int>(Data.size())); }
int TBlockSocket::ReceiveBytes(void*, int) { return 0; }
int TBlockSocket::ReadExactInto(void*, int, int) { return 0; }
std::string TBlockSocket::ReadExact(int, int) { return std::string(); }
std::string TBlockSocket::ReadLine(int) { return std::string(); }
std::string TBlockSocket::ReadUntil(int, const std::string&) { return std::string(); }
std::string TBlockSocket::ReadAvailable(int) { return std::string(); }
bool TBlockSocket::WaitReadable(int) { return false; }
bool TBlockSocket::WaitReadableOrBuffered(int) { return false; }
bool TBlockSocket::WaitWritable(int) { return false; }
int TBlockSocket::SocketTypeCode() { return 0; }
int TBlockSocket::ProtocolCode() { return 0; }
void TBlockSocket::CreateHandle(const TSocketAddress&) {}
TSocketAddress TBlockSocket::PrepareAddress(const std::string&, const std::string&) { return TSocketAddress(); }
int TBlockSocket::ResolveWithHints(const std::string&, const std::string&, const TAddrInfoHints&, TSocketAddress&) { return 0; }
bool TBlockSocket::CanUseAddrInfo() const { return true; }
void TBlockSocket::BindTo(const std::string&, const std::string&) {}
void TBlockSocket::ReadEndpoints() {}
void TBlockSocket::ReadLocalEndpoint() {}
void TBlockSocket::ReadRemoteEndpoint() {}
void TBlockSocket::ReadToStream(TStream&, int, int64_t) {}
int TBlockSocket::CaptureError(int) { return 0; }
void TBlockSocket::RaiseIfFailed() {}
bool TBlockSocket::ConsumeStopFlag() { return false; }
void TBlockSocket::ReportStatus(THookSocketReason Reason, const std::string& Value) {
    if (OnStatus) OnStatus(this, Reason, Value);
}
void TBlockSocket::NotifySocketCreated() {
    if (OnCreateSocket) OnCreateSocket(this);
}

}  // namespace hopcheck
