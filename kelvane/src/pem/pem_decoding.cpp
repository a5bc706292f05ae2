#include "pem/pem_decoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"

namespace kelvane {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t npos = std::string_view::npos;

bool isLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool isBodySpace(char c) {
    return isLineSpace(c) || c == '\n';
}

std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && isLineSpace(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// Where `marker` next starts a line in text at or after `from`; npos when nowhere.
std::size_t findAtLineStart(std::string_view text, std::string_view marker, std::size_t from) {
    if (text.substr(from).starts_with(marker) && (from == 0 || text[from - 1] == '\n')) {
        return from;
    }
    for (std::size_t at = text.find(marker, from); at != npos; at = text.find(marker, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') {
            return at;
        }
    }
    return npos;
}

// The line starting at `from` without its LF, and the offset just past the LF
// (text.size() when the line is the last one and has none).
std::pair<std::string_view, std::size_t> lineAt(std::string_view text, std::size_t from) {
    std::size_t lf = text.find('\n', from);
    if (lf == npos) {
        return {text.substr(from), text.size()};
    }
    return {text.substr(from, lf - from), lf + 1};
}

// Base64 (RFC 4648, section 4) with padding, skipping the whitespace of PEM
// body lines. An alphabet value is 0 to 63; kInvalid marks every other octet.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::array<std::uint8_t, 256> makeAlphabet() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        table[static_cast<unsigned char>(digits[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kAlphabet = makeAlphabet();

std::optional<SecretBytes> decodeBase64(std::string_view body) {
    SecretBytes out;
    out.reserve(body.size() / 4 * 3);
    std::uint32_t group = 0;  // the sextets of the current quartet
    unsigned count = 0;       // characters of the current quartet, padding included
    unsigned padding = 0;     // '=' in the current quartet
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (isBodySpace(c)) {
            continue;
        }
        if (c == '=') {
            // Only the third and fourth characters of a quartet may be padding.
            if (count < 2) {
                return std::nullopt;
            }
            ++padding;
        } else {
            std::uint8_t value = kAlphabet[static_cast<unsigned char>(c)];
            if (value == kInvalid || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | value;
        }
        if (++count < 4) {
            continue;
        }
        group <<= 6 * padding;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
        if (padding > 0) {
            // A padded quartet ends the data; only whitespace may follow it.
            for (std::size_t j = i + 1; j < body.size(); ++j) {
                if (!isBodySpace(body[j])) {
                    return std::nullopt;
                }
            }
            return out;
        }
        group = 0;
        count = 0;
    }
    if (count != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<PemBlock> decodePem(std::string_view& rest) {
    std::size_t searchFrom = 0;
    // The first END line after the last BEGIN line tried. Every later BEGIN line
    // before it meets the same END line, so it is searched for only once, and
    // broken input costs time linear in its length.
    std::size_t nextEnd = npos;
    bool nextEndKnown = false;
    while (true) {
        std::size_t begin = findAtLineStart(rest, kBegin, searchFrom);
        if (begin == npos) {
            rest = {};
            return std::nullopt;
        }
        auto [typeLine, bodyStart] = lineAt(rest, begin + kBegin.size());
        // Whatever goes wrong below, the next attempt starts after this BEGIN line.
        searchFrom = bodyStart;
        typeLine = trimLineEnd(typeLine);
        if (!typeLine.ends_with(kDashes) || bodyStart == rest.size()) {
            continue;
        }
        std::string_view type = typeLine.substr(0, typeLine.size() - kDashes.size());

        if (!nextEndKnown || bodyStart > nextEnd) {
            nextEnd = findAtLineStart(rest, kEnd, bodyStart);
            nextEndKnown = true;
        }
        const std::size_t end = nextEnd;
        if (end == npos) {
            // No END line follows, so no later block can be complete either.
            rest = {};
            return std::nullopt;
        }
        auto [endLine, after] = lineAt(rest, end + kEnd.size());
        endLine = trimLineEnd(endLine);
        if (endLine.size() != type.size() + kDashes.size() || !endLine.starts_with(type) ||
            !endLine.ends_with(kDashes)) {
            continue;
        }
        std::optional<SecretBytes> der = decodeBase64(rest.substr(bodyStart, end - bodyStart));
        if (!der) {
            continue;
        }
        rest.remove_prefix(after);
        return PemBlock{std::string(type), std::move(*der)};
    }
}

}  // namespace kelvane
