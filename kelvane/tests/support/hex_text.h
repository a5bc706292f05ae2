// Octets as upper-case hexadecimal pairs separated by single spaces ("30 03 01 01 FF"),
// the way the standards print DER.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelvane::testing {

std::string hexText(std::span<const std::uint8_t> bytes);

}  // namespace kelvane::testing
