/*
 * Splits octets into sibling DER elements in one forward pass; nested ones are reached by passing
 * an element's content back in. The results are views into the caller's octets, which must outlive
 * them.
 */
#include "der_walk.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::test {

std::vector<Tlv> derElements(std::span<const std::uint8_t> octets) {
    std::vector<Tlv> out;
    std::size_t i = 0;
    while (i < octets.size()) {
        const std::size_t start = i;
        if (octets.size() - i < 2) {
            ADD_FAILURE() << "truncated DER element";
            return out;
        }
        const std::uint8_t tag = octets[i++];
        std::size_t length = octets[i++];
        // Long form: the low seven bits count the length octets that follow, most significant
        // first. 82 01 0A gives count 2, then length 1, then 1 * 256 + 10 = 266.
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 4 || octets.size() - i < count) {
                ADD_FAILURE() << "bad DER length";
                return out;
            }
            length = 0;
            for (std::size_t k = 0; k < count; ++k) {
                length = length << 8 | octets[i++];
            }
        }
        // Comparing with what remains, rather than adding length to i, cannot overflow.
        if (octets.size() - i < length) {
            ADD_FAILURE() << "DER element longer than its container";
            return out;
        }
        out.push_back(Tlv{.tag = tag,
                          .whole = octets.subspan(start, i + length - start),
                          .content = octets.subspan(i, length)});
        i += length;
    }
    return out;
}

Tlv derElement(std::span<const std::uint8_t> octets) {
    std::vector<Tlv> all = derElements(octets);
    EXPECT_EQ(all.size(), 1u) << "expected exactly one DER element";
    return all.empty() ? Tlv{} : all.front();
}

}  // namespace kelvane::test
