// SPDX-License-Identifier: MIT
// Peeking at the bytes the OS holds, the pending-byte count and discarding pending input.
#include <exception>

#include "platform/sockerrors.h"
#include "platform/sockoptions.h"
#include "socket/blocksocket.h"

namespace hopcheck {

namespace {
constexpr int FlagPeek = 2;                        // MSG_PEEK
}  // namespace

int TBlockSocket::PeekBytes(void* Buffer, int Length) {
    const int n = SockRecv(SocketHandle, Buffer, Length, FlagPeek);
    CaptureError(n);
    RaiseIfFailed();
    return n;
}

uint8_t TBlockSocket::PeekOneByte(int Timeout) {
    uint8_t result = 0;
    if (WaitReadable(Timeout)) {
        uint8_t byte = 0;
        if (PeekBytes(&byte, 1) == 1) result = byte;
    } else {
        SetLastError(SE_TimedOut);
    }
    RaiseIfFailed();
    return result;
}

int TBlockSocket::PendingByteCount() {
    uint32_t count = 0;
    return SockIoctl(SocketHandle, CommandPendingBytes, count) == 0 ? static_cast<int>(count) : 0;
}

void TBlockSocket::DiscardPendingInput() {
    try {
        do {
            ReadAvailable(0);
        } while (LastErrorCode() == 0);
    } catch (const std::exception&) {
        // The error that ended the discard is of no interest to the caller.
    }
    SetLastError(0);
}

}  // namespace hopcheck
