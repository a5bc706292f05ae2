#include "issuing/validity.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "ci.h"
#include "local_time_zone.h"
#include "utc_seconds.h"

namespace kelvane {
namespace {

// A zone with European daylight-saving rules, independent of the system's
// zone database: UTC+1, UTC+2 from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// UTC with leap seconds, from the system's zone database (tzdata): the clock's
// seconds since the epoch count the leap seconds too, so the wall clock stands
// 27 seconds behind UTC from 2017 on.
const char* const kRightUtc = "right/UTC";

// Whether a zone is a rule written out in TZ itself (such as "UTC0"), or one
// that the zone database holds.
bool zoneInstalled(const char* zone) {
    return std::strpbrk(zone, "0123456789<") != nullptr ||
           ::access(("/usr/share/zoneinfo/" + std::string(zone)).c_str(), R_OK) == 0;
}

// "2027-03-28 03:30:00 +0200": the local view of an instant.
std::string localText(Instant instant) {
    const time_t when = static_cast<time_t>(instant.seconds);
    tm local{};
    localtime_r(&when, &local);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

TEST(Validity, AddCalendarYearsKeepsTheLocalDateAndTimeWithTheFraction) {
    struct Case {
        const char* zone;
        std::int64_t from;  // UTC seconds
        const char* expected;
    } cases[] = {
        {"UTC0", utcSeconds(2025, 12, 20, 4, 5, 6), "2027-12-20 04:05:06 +0000"},
        // 29 February rolls over to 1 March, at the same wall-clock time.
        {"UTC0", utcSeconds(2024, 2, 29, 12, 34, 56), "2026-03-01 12:34:56 +0000"},
        {kCentralEurope, utcSeconds(2028, 2, 29, 9, 0, 0), "2030-03-01 10:00:00 +0100"},
        // The local date decides: 29 February locally, 28 February in UTC.
        {kCentralEurope, utcSeconds(2028, 2, 28, 23, 30, 0), "2030-03-01 00:30:00 +0100"},
        // Two years on may fall in a leap year.
        {"UTC0", utcSeconds(2026, 2, 28, 0, 0, 0), "2028-02-28 00:00:00 +0000"},
        // The same wall-clock time, whatever the offset is then.
        {kCentralEurope, utcSeconds(2025, 7, 1, 10, 0, 0), "2027-07-01 12:00:00 +0200"},
        {kCentralEurope, utcSeconds(2025, 3, 27, 12, 0, 0), "2027-03-27 13:00:00 +0100"},
        {kCentralEurope, utcSeconds(2025, 4, 2, 12, 0, 0), "2027-04-02 14:00:00 +0200"},
        {"EST5EDT,M3.2.0,M11.1.0", utcSeconds(2025, 12, 31, 23, 0, 0), "2027-12-31 18:00:00 -0500"},
        {"<+0545>-5:45", utcSeconds(2025, 6, 1, 0, 0, 0), "2027-06-01 05:45:00 +0545"},
        // The wall clock keeps its distance from UTC: 27 s behind since 2017.
        {kRightUtc, utcSeconds(2025, 12, 20, 4, 5, 6), "2027-12-20 04:04:39 +0000"},
        // Across the leap seconds of 2015-06-30 and 2016-12-31.
        {kRightUtc, utcSeconds(2015, 6, 1, 0, 0, 25), "2017-06-01 00:00:00 +0000"},
    };
    for (const Case& c : cases) {
        if (!zoneInstalled(c.zone)) {
            SKIP_OR_FAIL_IN_CI(std::string("the zone database lacks ") + c.zone + " (tzdata)");
        }
        test::LocalTimeZone zone(c.zone);
        const Instant later = addCalendarYears(Instant{c.from, 123456789}, 2);
        EXPECT_EQ(localText(later), c.expected) << c.zone << " " << c.from;
        EXPECT_EQ(later.nanoseconds, 123456789);
    }
}

// Daylight saving on the day two years on: a wall-clock time that the clock
// skips is read with the offset before the change (so it lands as far past the
// change as it stands past it on the clock), and one that the clock shows twice
// is its first occurrence.
TEST(Validity, AddCalendarYearsResolvesSkippedAndRepeatedWallClockTimes) {
    test::LocalTimeZone zone(kCentralEurope);
    struct Case {
        const char* label;
        std::int64_t from;      // UTC seconds; its local time is in the label
        std::int64_t expected;  // UTC seconds
    } cases[] = {
        // 2027-03-28: the clock goes from 02:00 to 03:00.
        {"02:30 CET on 2025-03-28 -> skipped 02:30 on 2027-03-28",
         utcSeconds(2025, 3, 28, 1, 30, 0), utcSeconds(2027, 3, 28, 1, 30, 0)},
        {"02:00 CET on 2025-03-28 -> the instant of the change", utcSeconds(2025, 3, 28, 1, 0, 0),
         utcSeconds(2027, 3, 28, 1, 0, 0)},
        {"03:00 CET on 2025-03-28 -> 03:00 CEST", utcSeconds(2025, 3, 28, 2, 0, 0),
         utcSeconds(2027, 3, 28, 1, 0, 0)},
        {"01:59:59 CET on 2025-03-28 -> 01:59:59 CET", utcSeconds(2025, 3, 28, 0, 59, 59),
         utcSeconds(2027, 3, 28, 0, 59, 59)},
        // 2027-10-31: the clock goes from 03:00 back to 02:00.
        {"02:30 CET on 2025-10-31 -> the first 02:30, CEST", utcSeconds(2025, 10, 31, 1, 30, 0),
         utcSeconds(2027, 10, 31, 0, 30, 0)},
        {"02:00 CET on 2025-10-31 -> the first 02:00, CEST", utcSeconds(2025, 10, 31, 1, 0, 0),
         utcSeconds(2027, 10, 31, 0, 0, 0)},
        {"03:00 CET on 2025-10-31 -> 03:00 CET", utcSeconds(2025, 10, 31, 2, 0, 0),
         utcSeconds(2027, 10, 31, 2, 0, 0)},
        // Both occurrences of a repeated time on the first day map to the same one.
        {"first 02:30 on 2025-10-26 -> 02:30 CEST on 2027-10-26",
         utcSeconds(2025, 10, 26, 0, 30, 0), utcSeconds(2027, 10, 26, 0, 30, 0)},
        {"second 02:30 on 2025-10-26 -> 02:30 CEST on 2027-10-26",
         utcSeconds(2025, 10, 26, 1, 30, 0), utcSeconds(2027, 10, 26, 0, 30, 0)},
    };
    for (const Case& c : cases) {
        const Instant later = addCalendarYears(Instant{c.from, 500000000}, 2);
        EXPECT_EQ(later.seconds, c.expected) << c.label << ": got " << localText(later);
        EXPECT_EQ(later.nanoseconds, 500000000) << c.label;
    }
}

// With leap seconds counted, two calendar years on the wall clock are two
// years of days plus the leap seconds inserted in between.
TEST(Validity, AddCalendarYearsCountsTheLeapSecondsOfTheZone) {
    if (!zoneInstalled(kRightUtc)) {
        SKIP_OR_FAIL_IN_CI("the zone database lacks right/UTC (tzdata)");
    }
    test::LocalTimeZone zone(kRightUtc);
    struct Case {
        std::int64_t from, expected;  // seconds since the epoch, leap seconds counted
    } cases[] = {
        {utcSeconds(2025, 12, 20, 4, 5, 6), utcSeconds(2027, 12, 20, 4, 5, 6)},
        {utcSeconds(2015, 6, 1, 0, 0, 25), utcSeconds(2017, 6, 1, 0, 0, 27)},
    };
    for (const Case& c : cases) {
        const Instant later = addCalendarYears(Instant{c.from, 0}, 2);
        EXPECT_EQ(later.seconds, c.expected) << c.from << ": got " << localText(later);
    }
}

// The readings clockReadings() has given; the test starts it from 0, so that
// it holds when the test is repeated.
int clockCalls = 0;

Instant clockReadings() {
    ++clockCalls;
    // 2027-02-28 23:59:59.25 UTC, then 2028-02-29 10:00:00.75 UTC.
    return clockCalls == 1 ? Instant{utcSeconds(2027, 2, 28, 23, 59, 59), 250000000}
                           : Instant{utcSeconds(2028, 2, 29, 10, 0, 0), 750000000};
}

TEST(Validity, ValidityFromNowTakesTwoClockReadingsAndMovesTheSecondTwoYearsOn) {
    test::LocalTimeZone zone("UTC0");
    clockCalls = 0;
    setClockSourceForTesting(clockReadings);
    const Validity validity = validityFromNow();
    setClockSourceForTesting(nullptr);
    EXPECT_EQ(validity.notBefore, (Instant{utcSeconds(2027, 2, 28, 23, 59, 59), 250000000}));
    EXPECT_EQ(validity.notAfter, (Instant{utcSeconds(2030, 3, 1, 10, 0, 0), 750000000}));
}

}  // namespace
}  // namespace kelvane
