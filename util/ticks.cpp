// Tick counter over the monotonic clock, and sleeping.
#include "ticks.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace hopcheck {

namespace {
std::atomic<TTickSource> g_tickSource{nullptr};

uint32_t MonotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t TickNow() {
    const TTickSource source = g_tickSource.load(std::memory_order_relaxed);
    return source ? source() : MonotonicTicks();
}

void SetTickSource(TTickSource Source) { g_tickSource.store(Source); }

uint32_t TickSpan(uint32_t Old, uint32_t New) {
    if (Old == New) return 0;
    if (New > Old) return New - Old;
    if (Old >= 0x80000000u && New < 0x80000000u) return New - Old;  // wrapped: modulo 2^32
    return Old - New;
}

void SleepMs(uint32_t Milliseconds) {
    if (Milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace hopcheck
