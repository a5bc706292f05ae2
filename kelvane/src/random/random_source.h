// The cryptographically secure random source: getrandom(2), with /dev/urandom
// as the fallback.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace kelvane {

// Fills out with random bytes, or fails with the text of the fallback's error.
Status randomBytes(std::span<std::uint8_t> out);

}  // namespace kelvane
