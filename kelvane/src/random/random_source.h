// The cryptographically secure random source: getrandom(2), with /dev/urandom
// as the fallback. Safe to use from any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace kelvane {

// Fills out with random bytes, or fails with the text of the fallback's error.
// If the first request of the run finds the kernel's generator unseeded and
// still waits after 60 seconds, one warning goes to standard error and the
// wait goes on.
Status randomBytes(std::span<std::uint8_t> out);

// randomBytes with another delay before that warning, so that tests can see it.
Status randomBytes(std::span<std::uint8_t> out, std::chrono::milliseconds seedWarningDelay);

}  // namespace kelvane
