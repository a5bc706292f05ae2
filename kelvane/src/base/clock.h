// The wall clock, read through one seam so that tests can fix the instant.
#pragma once

#include <compare>
#include <cstdint>

namespace kelvane {

// An instant as seconds and nanoseconds since the Unix epoch (UTC). Local
// wall-clock views of it follow the process's time zone (TZ).
struct Instant {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;  // 0 to 999,999,999
    auto operator<=>(const Instant&) const = default;
};

// The current time (CLOCK_REALTIME), or what the test clock says.
Instant currentTime();

// Replaces the clock for tests; nullptr restores the real one.
using ClockSource = Instant (*)();
void setClockSourceForTesting(ClockSource source);

}  // namespace kelvane
