// Seconds since the epoch of a UTC date and time, as timegm(3) counts them.
#pragma once

#include <cstdint>

#include "base/civil_time.h"

namespace kelvane {

inline std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    return secondsFromCivil({year, month, day, hour, minute, second});
}

}  // namespace kelvane
