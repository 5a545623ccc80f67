// SPDX-License-Identifier: MIT
// The time limits over a socket's waits: the deadline of everything it does, and the time
// each connection may take; the connect bounded by them.
#include <cstdint>

#include "platform/sockerrors.h"
#include "platform/sockoptions.h"
#include "socket/blocksocket.h"

namespace hopcheck {

namespace {
const char* const kMaximumTime = "maximum time reached";
const char* const kConnectTime = "connect time-out";
// A handle's own time-out lowered to what is left of a limit is met that much early or late:
// a failed wait on the handle this close to the limit ran out at it.
constexpr int64_t kHandleWaitSlackMs = 50;
}  // namespace

bool TBlockSocket::BeginConnectLimit() {
    if (connectDeadline_.IsSet() || ConnectTimeout <= 0) return false;
    connectDeadline_ = TDeadline::After(ConnectTimeout);
    return true;
}

// The limit in force and its reason: the earlier of Deadline and the connect phase's end.
namespace {
const char* LimitInForce(const TDeadline& Whole, const TDeadline& Connect, TDeadline& Limit) {
    Limit = TDeadline::Earlier(Whole, Connect);
    if (!Limit.IsSet()) return "";
    return Connect.IsSet() && (!Whole.IsSet() || Connect.RemainingMs() < Whole.RemainingMs()) ? kConnectTime : kMaximumTime;
}
}  // namespace

bool TBlockSocket::LimitWait(int& Timeout) {
    pendingLimitReason_.clear();
    TDeadline limit;
    const char* reason = LimitInForce(Deadline, connectDeadline_, limit);
    if (!limit.IsSet()) return true;
    const int64_t left = limit.RemainingMs();
    if (left == 0) {
        timeLimitReason_ = reason;
        return false;
    }
    if (Timeout < 0 || Timeout > left) {
        Timeout = static_cast<int>(left < INT32_MAX ? left : INT32_MAX);
        pendingLimitReason_ = reason;
    }
    return true;
}

void TBlockSocket::NoteLimitedWaitExpired() {
    if (!pendingLimitReason_.empty()) timeLimitReason_ = pendingLimitReason_;
}

void TBlockSocket::ConnectHandle(const TSocketAddress& Address) {
    int limit = -1;
    if (!LimitWait(limit)) {
        lastErrorCode_ = SE_TimedOut;
        return;
    }
    if (limit < 0) {
        CaptureError(SockConnect(SocketHandle, Address));
        return;
    }
    // Non-blocking for the connect alone, so that the wait for it can be bounded.
    uint32_t on = 1;
    SockIoctl(SocketHandle, CommandNonBlocking, on);
    if (SockConnect(SocketHandle, Address) == 0) {
        lastErrorCode_ = 0;
    } else {
        lastErrorCode_ = SockLastError();
        if (lastErrorCode_ == SE_InProgress || lastErrorCode_ == SE_WouldBlock) {
            const int ready = SockPoll(SocketHandle, true, limit);
            if (ready == 0) {
                lastErrorCode_ = SE_TimedOut;
                NoteLimitedWaitExpired();
            } else if (ready < 0) {
                lastErrorCode_ = SockLastError();
            } else {
                int32_t pending = 0;
                int length = sizeof pending;
                lastErrorCode_ = SockGetOpt(SocketHandle, LevelSocket, OptionError, &pending, length) == 0 ? pending : SockLastError();
            }
        }
    }
    uint32_t off = 0;
    SockIoctl(SocketHandle, CommandNonBlocking, off);
}

TBlockSocket::THandleWaits TBlockSocket::LimitHandleWaits() {
    THandleWaits before;
    int limit = -1;
    if (!LimitWait(limit)) limit = 1;
    if (limit < 0 || SocketHandle == -1) return before;
    if (limit < 1) limit = 1;
    for (const int option : {OptionRecvTimeout, OptionSendTimeout}) {
        int32_t current = 0;
        int length = sizeof current;
        if (SockGetOpt(SocketHandle, LevelSocket, option, &current, length) != 0) current = 0;
        // 0 is no time-out at all; a shorter one of its own stays.
        if (current == 0 || current > limit) {
            const int32_t lowered = limit;
            SockSetOpt(SocketHandle, LevelSocket, option, &lowered, sizeof lowered);
            (option == OptionRecvTimeout ? before.Recv : before.Send) = current;
        }
    }
    return before;
}

void TBlockSocket::RestoreHandleWaits(const THandleWaits& Before) {
    if (SocketHandle == -1) return;
    if (Before.Recv >= 0) SockSetOpt(SocketHandle, LevelSocket, OptionRecvTimeout, &Before.Recv, sizeof Before.Recv);
    if (Before.Send >= 0) SockSetOpt(SocketHandle, LevelSocket, OptionSendTimeout, &Before.Send, sizeof Before.Send);
}

bool TBlockSocket::FailIfLimitPassed() {
    TDeadline limit;
    const char* reason = LimitInForce(Deadline, connectDeadline_, limit);
    if (!limit.IsSet() || limit.RemainingMs() > kHandleWaitSlackMs) return false;
    timeLimitReason_ = reason;
    lastErrorCode_ = SE_TimedOut;
    return true;
}

}  // namespace hopcheck
