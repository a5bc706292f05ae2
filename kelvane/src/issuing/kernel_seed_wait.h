// Waiting for the kernel's random number generator to be seeded, with a bound,
// so that a caller can warn before it goes on to wait without one.
#pragma once

#include <chrono>

namespace kelvane {

// True when /dev/random becomes readable (the generator is seeded) within
// timeout, or when that cannot be told (no /dev/random); false on timeout.
bool waitForKernelSeed(std::chrono::milliseconds timeout);

}  // namespace kelvane
