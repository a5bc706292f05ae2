// The table behind isUnicodePrintable, generated from the Unicode Character
// Database by tools/generate_printable_table.py.
#pragma once

#include <cstddef>

namespace kelvane {

struct CodePointRange {
    char32_t first;
    char32_t last;  // inclusive
};

// Sorted, disjoint ranges.
extern const CodePointRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

}  // namespace kelvane
