// The subject Name of an issued certificate (RFC 5280, section 4.1.2.6): an
// organizationName RDN with one value per organization, then a commonName RDN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "der/der_writer.h"

namespace kelvane {

// The one refusal of the name rule: "asn1: string not valid UTF-8" for a value
// that needs a UTF8String and is not valid UTF-8.
Status checkName(const std::vector<std::string>& organization, std::string_view commonName);

// Writes the DER Name into w; 30 00 when both parts are empty. Fails as
// checkName does, and then writes nothing.
Status writeName(PublicDerWriter& w, const std::vector<std::string>& organization,
                 std::string_view commonName);

// Whether every character of text lies in the PrintableString set (X.680, 41.4).
bool isPrintableString(std::string_view text);

}  // namespace kelvane
