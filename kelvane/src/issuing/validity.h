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

// notBefore is a first clock reading; notAfter a second one, two calendar years on.
Validity readValidity();

}  // namespace kelvane
