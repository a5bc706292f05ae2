// A minimal DER reader for tests: walks tag-length-value elements so that tests
// can look at a certificate's octets without trusting the code under test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "hex_text.h"

namespace kelvane::testing {

struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;  // the value octets
    std::span<const std::uint8_t> whole;    // tag, length and value
};

// The elements that follow one another in der, in order. Malformed input ends
// the walk early and sets *ok to false when ok is given.
std::vector<Tlv> derElements(std::span<const std::uint8_t> der, bool* ok = nullptr);

}  // namespace kelvane::testing
