// The validity period of an issued certificate.
#pragma once

#include "base/clock.h"

namespace kelvane {

// The same local month, day and wall-clock time, fraction included, `years`
// later; a day that does not exist then rolls over into the next month.
Instant addCalendarYears(Instant instant, int years);

struct Validity {
    Instant notBefore;
    Instant notAfter;
};

// Reads the clock twice: notBefore is the first reading, notAfter the second
// one moved two calendar years on.
Validity validityFromNow();

}  // namespace kelvane
