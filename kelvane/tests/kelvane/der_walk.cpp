/*
 * Splits a run of DER octets into sibling elements without descending into them; passing an
 * element's content back in walks the next level. The returned spans view the caller's buffer, so
 * it must outlive them.
 */
#include "der_walk.h"

#include <cstddef>

namespace kelvane::testing {

std::vector<Tlv> derElements(std::span<const std::uint8_t> der, bool* ok) {
    std::vector<Tlv> elements;
    bool complete = false;
    std::size_t at = 0;
    while (true) {
        if (at == der.size()) {
            complete = true;
            break;
        }
        std::size_t start = at;
        std::uint8_t tag = der[at++];
        if (at >= der.size()) {
            break;
        }
        std::size_t length = der[at++];
        if (length & 0x80) {
            std::size_t count = length & 0x7F;
            // Octets 82 01 00 give count 2 and length 256. A count of zero is the indefinite form,
            // which DER forbids.
            if (count == 0 || count > 4 || der.size() - at < count) {
                break;
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | der[at++];
            }
        }
        if (der.size() - at < length) {
            break;
        }
        elements.push_back({tag, der.subspan(at, length), der.subspan(start, at + length - start)});
        at += length;
    }
    if (ok != nullptr) {
        *ok = complete;
    }
    return elements;
}

}  // namespace kelvane::testing
