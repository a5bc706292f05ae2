// Reading PEM armour (RFC 7468): "-----BEGIN <label>-----", a base64 body, and
// "-----END <label>-----". Text before, between and after blocks is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kelvane {

struct PemBlock {
    std::string type;  // the label of the BEGIN line
    SecretBytes der;   // the decoded body; may be key material, so it is wiped when freed
};

// The first well-formed block in `rest`, which is advanced past that block's END
// line; std::nullopt, with `rest` left empty, when no further block can be found.
//
// A BEGIN line must start a line and end with "-----" (trailing spaces, tabs and
// a CR before its LF are allowed). The body runs to the first line that starts
// with "-----END "; it must be that block's END line, followed on its line by
// nothing but spaces, tabs and a CR. Spaces, tabs, CRs and LFs in the body are
// skipped; what remains must be padded base64 (RFC 4648, section 4). A block that
// breaks any of these rules is passed over and the search goes on after its
// BEGIN line. Header lines (RFC 1421) are not supported: such a block does not
// decode.
std::optional<PemBlock> decodePem(std::string_view& rest);

}  // namespace kelvane
