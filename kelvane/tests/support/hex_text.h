// Hex text for tests: octets as upper-case hexadecimal pairs separated by single
// spaces ("30 03 01 01 FF"), the way the standards print DER, and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::test {

std::string hexText(std::span<const std::uint8_t> bytes);

// The octets that hex digits spell, in either case; anything else between
// them, such as spaces, is skipped ("30 03" and "3003" alike).
std::vector<std::uint8_t> fromHex(std::string_view text);

}  // namespace kelvane::test
