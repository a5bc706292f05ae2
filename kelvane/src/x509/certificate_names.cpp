#include "x509/certificate_names.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "base/utf8.h"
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
    return std::all_of(text.begin(), text.end(), [](char c) {
        const bool letterOrDigit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        return letterOrDigit || std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    });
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
