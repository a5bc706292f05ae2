#include "x509/parsed_certificate.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "x509/certificate_handle.h"

namespace kelvane {

Result<ParsedCertificate> parseCertificate(std::span<const std::uint8_t> der) {
    const unsigned char* next = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
    if (!certificate) {
        ERR_clear_error();
        return Error("x509: malformed certificate");
    }
    if (next != der.data() + der.size()) {
        return Error("x509: trailing data after certificate");
    }

    ParsedCertificate parsed;
    parsed.raw.assign(der.begin(), der.end());

    // X509_NAME keeps the octets it was decoded from; those, not a re-encoding,
    // are what a certificate issued under this one must carry as its issuer.
    const unsigned char* subject = nullptr;
    std::size_t subjectLength = 0;
    if (X509_NAME_get0_der(X509_get_subject_name(certificate.get()), &subject, &subjectLength) !=
        1) {
        ERR_clear_error();
        return Error("x509: malformed certificate");
    }
    parsed.rawSubject.assign(subject, subject + subjectLength);

    if (const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate.get())) {
        const unsigned char* data = ASN1_STRING_get0_data(keyId);
        parsed.subjectKeyId.assign(data, data + ASN1_STRING_length(keyId));
    }

    // A key of an algorithm that OpenSSL does not know leaves publicKey empty:
    // the certificate itself is sound, and what needs its key says so.
    parsed.publicKey.reset(X509_get_pubkey(certificate.get()));
    if (!parsed.publicKey) {
        ERR_clear_error();
    }
    return parsed;
}

}  // namespace kelvane
