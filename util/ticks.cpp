// SPDX-License-Identifier: MIT
// Tick counter over the monotonic clock, and sleeping.
#include "ticks.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace hopcheck {

namespace {
// Null stands for the monotonic clock. Only TickNow reads this; TDeadline takes its time from
// MonotonicMs directly, so a replaced source does not move deadlines.
std::atomic<TTickSource> g_tickSource{nullptr};

// Milliseconds of the monotonic clock, whole.
int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec) / 1000000;
}

uint32_t MonotonicTicks() { return static_cast<uint32_t>(MonotonicMs()); }
}  // namespace

// A negative span counts as 0, so at_ never lies before now and cannot fall to the negative value
// that means unset.
TDeadline TDeadline::After(int64_t Milliseconds) {
    TDeadline d;
    d.at_ = MonotonicMs() + (Milliseconds > 0 ? Milliseconds : 0);
    return d;
}

TDeadline TDeadline::Earlier(const TDeadline& A, const TDeadline& B) {
    // Unset is stored as -1, which the comparison below would take for the earlier moment.
    if (!A.IsSet()) return B;
    if (!B.IsSet()) return A;
    return A.at_ <= B.at_ ? A : B;
}

int64_t TDeadline::RemainingMs() const {
    if (!IsSet()) return -1;
    const int64_t left = at_ - MonotonicMs();
    return left > 0 ? left : 0;
}

uint32_t TickNow() {
    // Loaded once, so the null test and the call see the same pointer even when SetTickSource runs
    // in between.
    const TTickSource source = g_tickSource.load(std::memory_order_relaxed);
    return source ? source() : MonotonicTicks();
}

void SetTickSource(TTickSource Source) { g_tickSource.store(Source); }

uint32_t TickSpan(uint32_t Old, uint32_t New) {
    if (Old == New) return 0;
    if (New > Old) return New - Old;
    // From 0xFFFFFFF0 to 0x10 this gives 0x20, 32 ms.
    if (Old >= 0x80000000u && New < 0x80000000u) return New - Old;  // wrapped: modulo 2^32
    return Old - New;
}

void SleepMs(uint32_t Milliseconds) {
    if (Milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into ts, so the next round sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace hopcheck
