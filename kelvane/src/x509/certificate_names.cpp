#include "x509/certificate_names.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "der/der_writer.h"
#include "x509/object_identifiers.h"

namespace kelvane {
namespace {

// A DirectoryString value is a PrintableString when the text allows it, a
// UTF8String otherwise.
bool encodable(std::string_view value) {
    // An empty value passes, since it has no character outside the set.
    return isPrintableString(value) || isValidUtf8(value);
}

// AttributeTypeAndValue of a value that checkName has let through.
void writeAttribute(PublicDerWriter& w, std::span<const std::uint32_t> type,
                    std::string_view value) {
    w.sequence([&] {
        w.objectIdentifier(type);
        w.primitive(isPrintableString(value) ? der::kPrintableString : der::kUtf8String, value);
    });
}

}  // namespace

bool isPrintableString(std::string_view text) {
    // std::all_of, not std::ranges::all_of, which libc++ 14 lacks.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const bool letterOrDigit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Characters such as '*', '@', '_' and '&' are not in the set, so "a_b" is written as a
        // UTF8String.
        return letterOrDigit || std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    });
}

Status checkName(const std::vector<std::string>& organization, std::string_view commonName) {
    const bool valid = std::all_of(organization.begin(), organization.end(),
                                   [](const std::string& value) { return encodable(value); }) &&
                       encodable(commonName);
    if (!valid) {
        return Error("asn1: string not valid UTF-8");
    }
    return {};
}

Status writeName(PublicDerWriter& w, const std::vector<std::string>& organization,
                 std::string_view commonName) {
    if (Status checked = checkName(organization, commonName); !checked) {
        return checked;
    }
    // Name ::= SEQUENCE OF RelativeDistinguishedName; RDN ::= SET OF AttributeTypeAndValue.
    w.sequence([&] {
        if (!organization.empty()) {
            w.set([&] {
                for (const std::string& value : organization) {
                    writeAttribute(w, oid::kOrganizationName, value);
                }
            });
        }
        if (!commonName.empty()) {
            w.set([&] { writeAttribute(w, oid::kCommonName, commonName); });
        }
    });
    return {};
}

}  // namespace kelvane
