// SPDX-License-Identifier: MIT
// Socket options: applying one to the handle, queueing them until a handle exists, and the
// two buffer-size setters.
#include "platform/sockoptions.h"
#include "socket/blocksocket.h"

namespace hopcheck {

namespace {

// The linger record: on/off, then whole seconds; both unsigned 16-bit.
struct TLingerValue {
    uint16_t OnOff;
    uint16_t Seconds;
};
static_assert(sizeof(TLingerValue) == 4, "the linger record is 4 bytes");

// Milliseconds to whole linger seconds, kept inside the record's 16 bits.
uint16_t LingerSeconds(int32_t Milliseconds) {
    const int32_t seconds = Milliseconds / 1000;
    if (seconds < 0) return 0;
    if (seconds > 65535) return 65535;
    return static_cast<uint16_t>(seconds);
}

}  // namespace

void TBlockSocket::ApplyOption(std::unique_ptr<TSocketOption> Option) {
    if (!Option) return;
    const int32_t flag = Option->IsOn ? 1 : 0;
    const int32_t amount = Option->Amount;
    const int ipLevel = UsingIPv6 ? LevelIPv6 : LevelIPv4;
    // The result is deliberately not looked at: a rejected option goes unnoticed.
    switch (Option->Kind) {
        case OPT_Linger: {
            const TLingerValue linger{static_cast<uint16_t>(flag), LingerSeconds(amount)};
            SockSetOpt(SocketHandle, LevelSocket, OptionLinger, &linger, sizeof linger);
            break;
        }
        case OPT_RecvBufferSize:
            SockSetOpt(SocketHandle, LevelSocket, OptionRecvBuffer, &amount, sizeof amount);
            break;
        case OPT_SendBufferSize:
            SockSetOpt(SocketHandle, LevelSocket, OptionSendBuffer, &amount, sizeof amount);
            break;
        case OPT_NonBlocking: {
            uint32_t argument = static_cast<uint32_t>(flag);
            SockIoctl(SocketHandle, CommandNonBlocking, argument);
            break;
        }
        case OPT_RecvTimeout:
            SockSetOpt(SocketHandle, LevelSocket, OptionRecvTimeout, &amount, sizeof amount);
            break;
        case OPT_SendTimeout:
            SockSetOpt(SocketHandle, LevelSocket, OptionSendTimeout, &amount, sizeof amount);
            break;
        case OPT_ReuseAddress:
            SockSetOpt(SocketHandle, LevelSocket, OptionReuseAddress, &flag, sizeof flag);
            break;
        case OPT_TimeToLive:
            SockSetOpt(SocketHandle, ipLevel, OptionUnicastHops, &amount, sizeof amount);
            break;
        case OPT_Broadcast:
            SockSetOpt(SocketHandle, LevelSocket, OptionBroadcast, &flag, sizeof flag);
            break;
        case OPT_MulticastTimeToLive:
            SockSetOpt(SocketHandle, ipLevel, OptionMulticastHops, &amount, sizeof amount);
            break;
        case OPT_MulticastLoopback:
            SockSetOpt(SocketHandle, ipLevel, OptionMulticastLoop, &flag, sizeof flag);
            break;
        case OPT_NoDelay:
            SockSetOpt(SocketHandle, LevelTcp, OptionNoDelay, &flag, sizeof flag);
            break;
    }
}

void TBlockSocket::QueueOption(std::unique_ptr<TSocketOption> Option) {
    if (!Option) return;
    if (SocketHandle == -1)
        QueuedOptions.insert(QueuedOptions.begin(), std::move(Option));
    else
        ApplyOption(std::move(Option));
}

void TBlockSocket::ApplyQueuedOptions() {
    // The front holds the most recent option, so walking from the back applies them in
    // the order they were queued.
    for (auto it = QueuedOptions.rbegin(); it != QueuedOptions.rend(); ++it) ApplyOption(std::move(*it));
    QueuedOptions.clear();
}

void TBlockSocket::SetReceiveBufferSize(int32_t Size) {
    auto option = std::make_unique<TSocketOption>();
    option->Kind = OPT_RecvBufferSize;
    option->Amount = Size;
    QueueOption(std::move(option));
}

void TBlockSocket::SetSendBufferSize(int32_t Size) {
    auto option = std::make_unique<TSocketOption>();
    option->Kind = OPT_SendBufferSize;
    option->Amount = Size;
    QueueOption(std::move(option));
}

}  // namespace hopcheck
