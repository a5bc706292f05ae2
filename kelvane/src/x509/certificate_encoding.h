// Turning a CertificateTemplate into a signed X.509 v3 certificate in DER
// (RFC 5280), signed with sha256WithRSAEncryption (RFC 8017, RSASSA-PKCS1-v1_5).
#pragma once

#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/result.h"
#include "x509/certificate_template.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace kelvane {

// Under an issuer given as a template: its subject, encoded by the name rule,
// becomes the issuer field, and its subjectKeyId is the issuer's key identifier.
// Self-signing passes the template itself.
Result<Bytes> encodeCertificate(const CertificateTemplate& tmpl, const CertificateTemplate& issuer,
                                RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey);

// Under a CA certificate: its subject octets become the issuer field unchanged.
Result<Bytes> encodeCertificate(const CertificateTemplate& tmpl, const ParsedCertificate& issuer,
                                RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey);

}  // namespace kelvane
