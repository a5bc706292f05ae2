// The record that describes one certificate to issue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/openssl_handles.h"

namespace kelvane {

// RFC 5280, section 4.2.1.3. In CertificateTemplate::keyUsage, bit i of the mask
// stands for key usage bit i.
enum class KeyUsageBit : unsigned {
    digitalSignature = 0,
    nonRepudiation = 1,
    keyEncipherment = 2,
    dataEncipherment = 3,
    keyAgreement = 4,
    keyCertSign = 5,
    cRLSign = 6,
    encipherOnly = 7,
    decipherOnly = 8,
};
constexpr std::uint16_t keyUsageMask(KeyUsageBit bit) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(bit));
}

// RFC 5280, section 4.2.1.12; x509/object_identifiers.h holds their OIDs.
enum class ExtKeyUsage {
    serverAuth,
    clientAuth,
};

struct CertificateTemplate {
    BnPtr serialNumber;  // null when not set: encoding refuses it
    std::vector<std::string> organization;
    std::string commonName;
    Instant notBefore;
    Instant notAfter;
    std::uint16_t keyUsage = 0;
    std::vector<ExtKeyUsage> extKeyUsage;
    bool hasBasicConstraints = false;
    bool isCA = false;
    int maxPathLen = 0;  // -1 and 0 both mean no pathLenConstraint
    Bytes subjectKeyId;
    Bytes authorityKeyId;
    std::vector<std::string_view> dnsNames;  // borrowed: their owner outlives the encoding
    std::vector<Bytes> ipAddresses;          // 4 octets, or 16 (IPv6, IPv4-mapped included)
};

}  // namespace kelvane
