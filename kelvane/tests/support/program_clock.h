// Now, by the clock the program reads.
//
// time(2) reads the kernel's coarse clock, which trails
// clock_gettime(CLOCK_REALTIME) by up to a clock tick after each second
// begins. A certificate whose notBefore is a CLOCK_REALTIME reading, checked
// within that tick against time(2) (OpenSSL's verifier asks it for "now"),
// seems to start in the future. Tests that bound or verify a just-made
// certificate's validity read the program's clock instead.
#pragma once

#include <time.h>

#include <ctime>

namespace kelvane::test {

// The current second of CLOCK_REALTIME.
inline std::time_t programClockSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

}  // namespace kelvane::test
