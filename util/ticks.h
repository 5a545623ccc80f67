// SPDX-License-Identifier: MIT
// The 32-bit millisecond tick counter and the pause used by the socket layer.
#pragma once

#include <cstdint>

namespace hopcheck {

// Milliseconds of a monotonic clock, cut to 32 bits (wraps about every 49.7 days).
uint32_t TickNow();
// The milliseconds from Old to New, also across the counter's wrap (Old in the upper half,
// New in the lower); with New behind Old otherwise, the distance Old - New.
uint32_t TickSpan(uint32_t Old, uint32_t New);
// Sleeps Milliseconds; 0 gives up the rest of the time slice.
void SleepMs(uint32_t Milliseconds);

// A moment on the monotonic clock after which waits give up; an unset one sets no limit.
class TDeadline {
public:
    // The moment Milliseconds from now (0 or less: now).
    static TDeadline After(int64_t Milliseconds);
    // The earlier of two deadlines; an unset one gives way to a set one.
    static TDeadline Earlier(const TDeadline& A, const TDeadline& B);
    // True when a moment is set.
    bool IsSet() const { return at_ >= 0; }
    // The milliseconds left (0 once the moment has passed); -1 when unset.
    int64_t RemainingMs() const;

private:
    int64_t at_ = -1;  // milliseconds of the monotonic clock
};

// Test seam: where TickNow reads from; nullptr restores the monotonic clock.
using TTickSource = uint32_t (*)();
// Replaces the tick source for every thread.
void SetTickSource(TTickSource Source);

}  // namespace hopcheck
