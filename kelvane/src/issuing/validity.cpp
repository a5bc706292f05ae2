#include "issuing/validity.h"

#include <cstdint>
#include <ctime>

#include "base/civil_time.h"
#include "base/clock.h"

namespace kelvane {
namespace {

// The local wall clock at an instant, counted as if it were UTC seconds since
// the epoch: the zone's own conversion (localtime_r), read through the civil
// calendar. This differs from the instant by the zone's offset and, in a zone
// that counts leap seconds (such as right/UTC), by the leap seconds passed too,
// which tm_gmtoff does not include.
std::int64_t wallClockAt(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return seconds;
    }
    return secondsFromCivil({std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec});
}

// The instant at which the local clock shows `wall` (local date and time
// counted as if they were UTC seconds since the epoch), found through the zone
// itself: the wall clock's distance from the instant a day before and a day
// after bounds the candidates, since no zone changes its offset twice within a
// day, and a candidate counts only when the zone shows `wall` at it. mktime
// would do the same conversion but leaves the choice for skipped and repeated
// times to the C library. Following RFC 5545, section 3.3.5: a time shown twice
// (the clock set back) is its first occurrence; a time never shown (the clock
// set forward) is read with the offset in effect before the gap, so that it
// falls as far after the gap's start as it stands after it on the clock.
std::int64_t instantOfLocalTime(std::int64_t wall) {
    const std::int64_t earlier = wall - kSecondsPerDay;
    const std::int64_t later = wall + kSecondsPerDay;
    const std::int64_t offsetBefore = wallClockAt(earlier) - earlier;
    const std::int64_t offsetAfter = wallClockAt(later) - later;
    const std::int64_t candidates[] = {wall - offsetBefore, wall - offsetAfter};
    bool found = false;
    std::int64_t first = 0;
    for (std::int64_t candidate : candidates) {
        if (wallClockAt(candidate) == wall && (!found || candidate < first)) {
            first = candidate;
            found = true;
        }
    }
    return found ? first : wall - offsetBefore;
}

}  // namespace

Instant addCalendarYears(Instant instant, int years) {
    const time_t when = static_cast<time_t>(instant.seconds);
    tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return instant;
    }
    // The day counts on past the month's end, so that a 29 February in a
    // common year becomes 1 March.
    const std::int64_t wall =
        secondsFromCivil({std::int64_t{local.tm_year} + 1900 + years, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
    return Instant{instantOfLocalTime(wall), instant.nanoseconds};
}

Validity validityFromNow() {
    Validity validity;
    validity.notBefore = currentTime();
    validity.notAfter = addCalendarYears(currentTime(), 2);
    return validity;
}

}  // namespace kelvane
