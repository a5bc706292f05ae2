// Civil-calendar arithmetic in the proleptic Gregorian calendar, for any year:
// days and seconds since 1970-01-01 00:00:00 and back. Leap seconds do not
// exist here; a day is always 86,400 seconds (as in POSIX time).
#pragma once

#include <cstdint>

namespace kelvane {

inline constexpr std::int64_t kSecondsPerDay = 86400;

// A calendar date and time of day.
struct CivilDateTime {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Days since 1970-01-01 of a date; day may run past the month's end, so that
// 29 February of a common year is 1 March.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

// Seconds since 1970-01-01 00:00:00 of a date and time, counted as if in UTC.
std::int64_t secondsFromCivil(const CivilDateTime& t);

// The date and time that many seconds after 1970-01-01 00:00:00.
CivilDateTime civilFromSeconds(std::int64_t secondsSinceEpoch);

}  // namespace kelvane
