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

// Test seam: where TickNow reads from; nullptr restores the monotonic clock.
using TTickSource = uint32_t (*)();
// Replaces the tick source for every thread.
void SetTickSource(TTickSource Source);

}  // namespace hopcheck
