#include "frontend/quoted_text.h"

#include <cstdint>

#include "frontend/unicode_printable.h"

namespace kelvane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHexDigits[(value >> shift) & 0xF]);
    }
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) at the front of text. Returns its length,
// or 0 when the first byte does not start one.
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    return length;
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
            length = decodeUtf8(text.substr(i), codePoint);
            if (length == 0) {
                out.append("\\x");
                appendHex(out, c, 2);
                ++i;
                continue;
            }
        }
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
