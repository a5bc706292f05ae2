/*
 * Walks the text once from front to back, one UTF-8 character or one undecodable byte at a time,
 * and builds the quoted copy in a single string. The decoder sets how far each step moves, the
 * printable test chooses between copying and escaping, and appendHex writes the digits of the
 * numeric escapes.
 */
#include "frontend/quoted_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "frontend/unicode_printable.h"

namespace kelvane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the highest digit first and pads with zeros: 0x7f with 4 digits goes through shifts 12,
// 8, 4 and 0 and gives 007f. Higher bits are dropped, so the caller must pick a width that holds
// the value.
void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHexDigits[(value >> shift) & 0xF]);
    }
}

}  // namespace

std::string quotedText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t codePoint = c;
        std::size_t length = 1;
        if (c >= 0x80) {
            // A length of 0 consumes just this byte, so decoding starts afresh at the next one:
            // byte 0xff followed by "a" becomes \xffa.
            length = decodeUtf8(text.substr(i), codePoint);
            if (length == 0) {
                out.append("\\x");
                appendHex(out, c, 2);
                ++i;
                continue;
            }
        }
        // Tested before the printable check, which would copy both characters without their
        // backslash.
        if (codePoint == '"' || codePoint == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (isUnicodePrintable(codePoint)) {
            out.append(text.substr(i, length));
        } else {
            switch (codePoint) {
                case '\a':
                    out.append("\\a");
                    break;
                case '\b':
                    out.append("\\b");
                    break;
                case '\f':
                    out.append("\\f");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '\v':
                    out.append("\\v");
                    break;
                default:
                    if (codePoint < 0x20) {
                        out.append("\\x");
                        appendHex(out, codePoint, 2);
                    } else if (codePoint < 0x10000) {
                        out.append("\\u");
                        appendHex(out, codePoint, 4);
                    } else {
                        out.append("\\U");
                        appendHex(out, codePoint, 8);
                    }
            }
        }
        i += length;
    }
    out.push_back('"');
    return out;
}

}  // namespace kelvane
