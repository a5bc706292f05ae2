// The extensions of an issued certificate (RFC 5280, section 4.2), in the one
// order they are ever written: keyUsage, extKeyUsage, basicConstraints,
// subjectKeyIdentifier, authorityKeyIdentifier, subjectAltName.
#pragma once

#include <cstdint>
#include <span>

#include "der/der_writer.h"
#include "x509/certificate_template.h"

namespace kelvane {

// The keyUsage BIT STRING's content octets and unused-bit count for a mask in
// which bit i stands for key usage bit i; no octets for an empty set.
struct KeyUsageBits {
    std::uint8_t octets[2] = {0, 0};
    std::size_t length = 0;
    unsigned unusedBits = 0;
};
KeyUsageBits keyUsageBits(std::uint16_t mask);

// Whether the template, with this authority key identifier, yields any extension.
bool hasExtensions(const CertificateTemplate& tmpl, std::span<const std::uint8_t> authorityKeyId);

// Writes the Extensions SEQUENCE (without its [3] wrapper). subjectNameIsEmpty
// makes the subjectAltName critical (RFC 5280, section 4.2.1.6).
void writeExtensions(DerWriter& w, const CertificateTemplate& tmpl,
                     std::span<const std::uint8_t> authorityKeyId, bool subjectNameIsEmpty);

}  // namespace kelvane
