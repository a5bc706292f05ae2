#include "base/civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace kelvane {
namespace {

// The calendar arithmetic agrees with the C library's day by day across the
// range that matters, and round-trips far beyond it.
TEST(CivilTime, AgreesWithGmtime) {
    for (std::int64_t days = daysFromCivil(1899, 1, 1); days <= daysFromCivil(2101, 1, 1); ++days) {
        const std::int64_t seconds = days * 86400 + 45296;  // 12:34:56
        const time_t when = static_cast<time_t>(seconds);
        tm expected{};
        ASSERT_NE(::gmtime_r(&when, &expected), nullptr);
        const CivilDateTime t = civilFromSeconds(seconds);
        ASSERT_EQ(t.year, expected.tm_year + 1900) << days;
        ASSERT_EQ(t.month, expected.tm_mon + 1) << days;
        ASSERT_EQ(t.day, expected.tm_mday) << days;
        ASSERT_EQ(t.hour, 12);
        ASSERT_EQ(t.minute, 34);
        ASSERT_EQ(t.second, 56);
    }
    for (std::int64_t days = daysFromCivil(-1000, 1, 1); days <= daysFromCivil(12000, 1, 1);
         days += 97) {
        const CivilDateTime t = civilFromSeconds(days * 86400);
        ASSERT_EQ(daysFromCivil(t.year, t.month, t.day), days);
    }
}

TEST(CivilTime, SecondsCountDaysPastTheMonthsEnd) {
    // 29 February of a common year is 1 March; 31 April is 1 May.
    EXPECT_EQ(secondsFromCivil({2027, 2, 29, 10, 0, 0}), secondsFromCivil({2027, 3, 1, 10, 0, 0}));
    EXPECT_EQ(daysFromCivil(2026, 4, 31), daysFromCivil(2026, 5, 1));
    EXPECT_EQ(secondsFromCivil({1969, 12, 31, 23, 59, 59}), -1);
}

}  // namespace
}  // namespace kelvane
