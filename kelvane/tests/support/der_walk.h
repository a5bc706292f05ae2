// A minimal DER reader for tests: walks tag-length-value elements, so that a test
// can look at a certificate's octets field by field without trusting the code
// under test.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::test {

// One DER element: its tag, its whole encoding and its contents.
struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> whole;    // tag, length and contents
    std::span<const std::uint8_t> content;  // the contents alone
};

// The elements that follow one another in octets (the contents of a
// constructed element, say), in order; fails the current test on malformed
// input and returns those before it.
std::vector<Tlv> derElements(std::span<const std::uint8_t> octets);

// The one element that the octets hold, with nothing after it; fails the
// current test otherwise.
Tlv derElement(std::span<const std::uint8_t> octets);

}  // namespace kelvane::test
