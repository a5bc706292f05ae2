#include "x509/certificate_names.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "der/der_writer.h"

namespace kelvane {
namespace {

// AttributeTypeAndValue with a DirectoryString value: PrintableString when the
// text allows it, UTF8String otherwise.
bool writeAttribute(DerWriter& w, std::initializer_list<std::uint32_t> type,
                    std::string_view value) {
    std::uint8_t tag = der::kPrintableString;
    if (!isPrintableString(value)) {
        if (!isValidUtf8(value)) {
            return false;
        }
        tag = der::kUtf8String;
    }
    w.sequence([&] {
        w.objectIdentifier(type);
        w.primitive(tag, value);
    });
    return true;
}

}  // namespace

bool isPrintableString(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        const bool letterOrDigit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        return letterOrDigit || std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    });
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1Fu;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0Fu;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

Result<Bytes> encodeName(const std::vector<std::string>& organization,
                         std::string_view commonName) {
    DerWriter w;
    bool valid = true;
    // Name ::= SEQUENCE OF RelativeDistinguishedName; RDN ::= SET OF AttributeTypeAndValue.
    w.sequence([&] {
        if (!organization.empty()) {
            w.set([&] {
                for (const std::string& value : organization) {
                    valid = writeAttribute(w, {2, 5, 4, 10}, value) && valid;
                }
            });
        }
        if (!commonName.empty()) {
            w.set([&] { valid = writeAttribute(w, {2, 5, 4, 3}, commonName) && valid; });
        }
    });
    if (!valid) {
        return Error("asn1: string not valid UTF-8");
    }
    return w.take();
}

}  // namespace kelvane
