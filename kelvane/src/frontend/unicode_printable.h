// Which code points a quoted text shows as they are.
#pragma once

namespace kelvane {

// A letter, mark, number, punctuation character or symbol (general categories
// L, M, N, P, S), or the ASCII space. Other spaces, format and control
// characters, surrogates, private-use and unassigned code points are not.
bool isUnicodePrintable(char32_t codePoint);

}  // namespace kelvane
