// The Time of a certificate's validity (RFC 5280, section 4.1.2.5): UTCTime for
// the years 1950 to 2049, GeneralizedTime otherwise, always in UTC with whole
// seconds.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"

namespace kelvane {

// A UTC calendar date and time of day.
struct UtcDateTime {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (any year).
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
UtcDateTime utcDateTime(std::int64_t secondsSinceEpoch);

// The DER Time of the instant, its fraction of a second dropped. Fails with
// "asn1: structure error: cannot represent time as GeneralizedTime" when the UTC
// year lies outside 0 to 9999.
Result<Bytes> encodeTime(Instant instant);

}  // namespace kelvane
