// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane {

// Decodes the well-formed sequence at the front of text into codePoint and
// returns its length (1 to 4); 0 when text is empty or does not start with one.
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint);

// Whether the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace kelvane
