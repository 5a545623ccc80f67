// SPDX-License-Identifier: MIT
// Datagram send and receive, addressed through RemoteEndpoint.
#include "socket/blocksocket.h"

namespace hopcheck {

int TBlockSocket::SendDatagram(const void* Buffer, int Length) {
    if (ConsumeStopFlag()) return 0;
    ThrottleTransfer(Length, MaxSendBandwidth, NextSendTick);
    const int n = SockSendTo(SocketHandle, Buffer, Length, 0, RemoteEndpoint);
    CaptureError(n);
    RaiseIfFailed();
    if (n > 0) AddToCounter(BytesSent, n);
    ReportStatus(SR_BytesWritten, std::to_string(n));
    return n;
}

int TBlockSocket::ReceiveDatagram(void* Buffer, int Length) {
    if (ConsumeStopFlag()) return 0;
    ThrottleTransfer(Length, MaxRecvBandwidth, NextReceiveTick);
    // The sender's address replaces RemoteEndpoint, so a following SendDatagram answers it.
    const int n = SockRecvFrom(SocketHandle, Buffer, Length, 0, RemoteEndpoint);
    CaptureError(n);
    RaiseIfFailed();
    if (n > 0) AddToCounter(BytesReceived, n);
    ReportStatus(SR_BytesRead, std::to_string(n));
    return n;
}

}  // namespace hopcheck
