// SPDX-License-Identifier: MIT
// Bandwidth limiting and the two data filters of the send and receive paths.
#include <cmath>
#include <cstring>

#include "socket/blocksocket.h"
#include "util/ticks.h"

namespace hopcheck {

namespace {
// A reservation stays well inside half the counter's range, so "ahead" is never ambiguous.
constexpr double MaxReservedMs = 0x7FFFFFFF;
}  // namespace

void TBlockSocket::SetMaxBandwidth(int32_t Value) {
    MaxSendBandwidth = Value;
    MaxRecvBandwidth = Value;
}

void TBlockSocket::ThrottleTransfer(int Length, int Limit, uint32_t& NextTick) {
    if (Limit <= 0) return;
    uint32_t& reserved = &NextTick == &NextSendTick      ? sendReservedMs_
                         : &NextTick == &NextReceiveTick ? receiveReservedMs_
                                                         : otherReservedMs_;
    // How far NextTick lies ahead, in the counter's modular arithmetic (also across its
    // wrap). Once the counter has passed NextTick the distance turns huge, larger than
    // anything reserved, so the test against the reservation also means "not yet passed".
    const uint32_t ahead = NextTick - TickNow();
    if (ahead != 0 && ahead <= reserved) {
        ReportStatus(SR_Waiting, std::to_string(ahead));
        SleepMs(ahead);
    }
    double delay = std::trunc(static_cast<double>(Length) / static_cast<double>(Limit) * 1000.0);
    if (!(delay > 0)) delay = 0;
    if (delay > MaxReservedMs) delay = MaxReservedMs;
    reserved = static_cast<uint32_t>(delay);
    NextTick = TickNow() + reserved;
}

void TBlockSocket::ApplyWriteFilter(const char*& Buffer, int& Length, std::string& Scratch) {
    if (!OnWriteFilter || Length <= 0) return;
    Scratch.assign(Buffer, static_cast<size_t>(Length));
    OnWriteFilter(this, Scratch);
    if (Scratch.size() > static_cast<size_t>(Length)) Scratch.resize(static_cast<size_t>(Length));
    Length = static_cast<int>(Scratch.size());
    Buffer = Scratch.data();
}

void TBlockSocket::ApplyReadFilter(char* Buffer, int& Length) {
    if (!OnReadFilter || Length <= 0) return;
    std::string text(Buffer, static_cast<size_t>(Length));
    OnReadFilter(this, text);
    if (text.size() > static_cast<size_t>(Length)) text.resize(static_cast<size_t>(Length));
    Length = static_cast<int>(text.size());
    if (Length > 0) std::memcpy(Buffer, text.data(), text.size());
}

}  // namespace hopcheck
