// The extensions of an issued certificate (RFC 5280, section 4.2), in the one
// order they are ever written: keyUsage, extKeyUsage, basicConstraints,
// subjectKeyIdentifier, authorityKeyIdentifier, subjectAltName.
#pragma once

#include "base/bytes.h"
#include "der/der_writer.h"
#include "x509/certificate_template.h"

namespace kelvane {

// Writes the extensions field of a TBSCertificate, [3] EXPLICIT Extensions, with
// each extension that the template and this authority key identifier call for.
// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension, so nothing at all is
// written when they call for none. subjectNameIsEmpty makes the subjectAltName
// critical (RFC 5280, section 4.2.1.6).
void writeExtensions(PublicDerWriter& w, const CertificateTemplate& tmpl, ByteView authorityKeyId,
                     bool subjectNameIsEmpty);

}  // namespace kelvane
