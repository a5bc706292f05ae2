/*
 * Reads the real-time clock unless a test source is installed; that source is a plain
 * unsynchronized pointer, so set it before other threads ask the time.
 */
#include "base/clock.h"

#include <cstdint>
#include <ctime>

namespace kelvane {
namespace {

ClockSource testClock = nullptr;

}  // namespace

Instant currentTime() {
    if (testClock != nullptr) {
        return testClock();
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Instant{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec)};
}

void setClockSourceForTesting(ClockSource source) {
    testClock = source;
}

}  // namespace kelvane
