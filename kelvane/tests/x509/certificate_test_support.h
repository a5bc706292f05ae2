// What the certificate tests share: hex text, the fields of a certificate picked
// apart with the DER walker, and RSA keys made by OpenSSL.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "der_walk.h"
#include "hex_text.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_template.h"
#include "x509/rsa_public_key.h"

namespace kelvane::test {

// The fields of a TBSCertificate, by name.
struct TbsFields {
    Tlv version, serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo;
    std::vector<Tlv> extensions;  // each Extension SEQUENCE, in order
    bool hasExtensionsField = false;
};
TbsFields tbsFields(std::span<const std::uint8_t> certificate);

// An Extension's parts.
struct ExtensionParts {
    std::string oid;  // hex of the OBJECT IDENTIFIER element
    bool critical = false;
    std::string value;  // hex of the extnValue contents
};
ExtensionParts extensionParts(const Tlv& extension);

// 2048-bit RSA keys made once per test program; index picks one of a few.
EVP_PKEY* testRsaKey(int index);

// The public half (n, e) of an OpenSSL RSA key, owned.
struct OwnedRsaPublicKey {
    BnPtr n, e;
    RsaPublicKey view() const { return {n.get(), e.get()}; }
};
OwnedRsaPublicKey publicKeyOf(const EVP_PKEY* key);

// A template that encodes without error: serial 1653, O=Vornel, CN=Test, a
// validity from 2025-12-20 to 2027-12-20 (UTC), nothing else.
CertificateTemplate minimalTemplate();

// What writeName and writeTime write into an empty PublicDerWriter, or their error.
Result<Bytes> nameDer(const std::vector<std::string>& organization, std::string_view commonName);
Result<Bytes> timeDer(Instant instant);

// Adds the extension that OpenSSL's configuration syntax describes, such as
// ("basicConstraints", "critical,CA:TRUE"), to a certificate that is its own
// issuer; one that the syntax leaves out ("subjectKeyIdentifier", "none") adds
// nothing.
void addOpenSslExtension(X509* certificate, const char* name, const char* value);

// OpenSSL's reading of a DER certificate; null when it refuses it.
X509Ptr openSslCertificate(std::span<const std::uint8_t> der);

}  // namespace kelvane::test
