#include "frontend/unicode_printable.h"

#include <algorithm>

#include "frontend/unicode_printable_table.h"

namespace kelvane {

bool isUnicodePrintable(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint >= 0x20 && codePoint < 0x7F;
    }
    const CodePointRange* begin = kPrintableRanges;
    const CodePointRange* end = kPrintableRanges + kPrintableRangeCount;
    // The first range that ends at or after the code point.
    const CodePointRange* it = std::lower_bound(
        begin, end, codePoint, [](const CodePointRange& r, char32_t c) { return r.last < c; });
    return it != end && it->first <= codePoint;
}

}  // namespace kelvane
