// Waiting for the kernel's random number generator to be seeded, with a bound,
// so that a caller can warn before it goes on to wait without one.
#pragma once

#include <chrono>

namespace kelvane {

// True when /dev/random becomes readable (the generator is seeded) within
// timeout; without /dev/random, when getrandom stops answering EAGAIN within
// it. False on timeout.
bool waitForKernelSeed(std::chrono::milliseconds timeout);

}  // namespace kelvane
