// Every OBJECT IDENTIFIER that an issued certificate carries, by its arcs, each
// named once. DerWriter::objectIdentifier writes them.
#pragma once

#include <cstdint>

namespace kelvane::oid {

// Algorithms (RFC 8017, appendix A; RFC 4055, section 5).
inline constexpr std::uint32_t kRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 1};
inline constexpr std::uint32_t kSha256WithRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 11};

// Name attribute types (X.520; RFC 5280, appendix A.1).
inline constexpr std::uint32_t kCommonName[] = {2, 5, 4, 3};
inline constexpr std::uint32_t kOrganizationName[] = {2, 5, 4, 10};

// Certificate extensions (RFC 5280, section 4.2.1).
inline constexpr std::uint32_t kSubjectKeyIdentifier[] = {2, 5, 29, 14};
inline constexpr std::uint32_t kKeyUsage[] = {2, 5, 29, 15};
inline constexpr std::uint32_t kSubjectAltName[] = {2, 5, 29, 17};
inline constexpr std::uint32_t kBasicConstraints[] = {2, 5, 29, 19};
inline constexpr std::uint32_t kAuthorityKeyIdentifier[] = {2, 5, 29, 35};
inline constexpr std::uint32_t kExtKeyUsage[] = {2, 5, 29, 37};

// Extended key usage purposes (RFC 5280, section 4.2.1.12).
inline constexpr std::uint32_t kServerAuth[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
inline constexpr std::uint32_t kClientAuth[] = {1, 3, 6, 1, 5, 5, 7, 3, 2};

}  // namespace kelvane::oid
