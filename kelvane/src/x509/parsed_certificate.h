// A DER certificate as the X.509 parser yields it.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"

namespace kelvane {

struct ParsedCertificate {
    Bytes raw;             // the whole DER certificate
    Bytes rawSubject;      // the subject Name as the certificate holds it, tag and length included
    Bytes subjectKeyId;    // the subjectKeyIdentifier value; empty when there is none
    EvpPkeyPtr publicKey;  // empty when the key's algorithm is not one OpenSSL knows
};

Result<ParsedCertificate> parseCertificate(std::span<const std::uint8_t> der);

}  // namespace kelvane
