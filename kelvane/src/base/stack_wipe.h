// Zeros over the stack that the functions a caller has called used.
#pragma once

#include <cstddef>

namespace kelvane {

// How much of the stack wipeStackBelow() overwrites: several times the frames
// of the constant-time arithmetic and of the strong Lucas test that calls it
// (under 1 KiB together with g++ and clang).
inline constexpr std::size_t kStackWipeBytes = 4096;

// Overwrites kStackWipeBytes of the stack just below the caller's frame, where
// the functions it called had their frames. A compiler keeps words of the
// numbers in registers and spills them to the frame when it runs short; a
// caller whose callees worked on a secret calls this once they have returned,
// so that those copies do not outlive the work.
void wipeStackBelow();

}  // namespace kelvane
