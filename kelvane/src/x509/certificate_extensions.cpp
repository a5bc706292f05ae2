/*
 * Writes a certificate's extensions from its template, in a fixed order and each one only when the
 * template or caller supplies something for it. writeExtension gives them all the same envelope,
 * while the callbacks passed to it write the values into the same writer. The authority key
 * identifier and the empty-subject flag come as arguments because the caller derives them by
 * comparing encoded names, so both names must be written before this runs.
 */
#include "x509/certificate_extensions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "der/der_writer.h"
#include "x509/certificate_template.h"
#include "x509/object_identifiers.h"

namespace kelvane {
namespace {

// Key usage bits 0 to 8 are the only ones RFC 5280 defines.
constexpr std::uint16_t kDefinedKeyUsageBits = 0x01FF;

// The keyUsage BIT STRING's content octets and unused-bit count for a mask in
// which bit i stands for key usage bit i; no octets for an empty set.
struct KeyUsageBits {
    std::uint8_t octets[2] = {0, 0};
    std::size_t length = 0;
    unsigned unusedBits = 0;
};

// Undefined bits are masked off first, so a mask holding nothing else counts as empty. For mask
// 0x0060, bits 5 and 6 set 0x04 and 0x02 in octet 0, giving 0x06; last is 6, so length is 1 and
// unusedBits is 1.
KeyUsageBits keyUsageBits(std::uint16_t mask) {
    KeyUsageBits bits;
    const unsigned defined = mask & kDefinedKeyUsageBits;
    if (defined == 0) {
        return bits;
    }
    // Named bit i is bit (7 - i % 8) of content octet i / 8.
    unsigned last = 0;
    for (unsigned i = 0; i <= static_cast<unsigned>(KeyUsageBit::decipherOnly); ++i) {
        if ((defined >> i) & 1u) {
            bits.octets[i / 8] = static_cast<std::uint8_t>(bits.octets[i / 8] | (0x80u >> (i % 8)));
            last = i;
        }
    }
    // DER drops trailing zero bits from a named bit list, so both values follow from the highest
    // set bit, which the ascending loop leaves in last.
    bits.length = last / 8 + 1;
    bits.unusedBits = 7 - last % 8;
    return bits;
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
// DER leaves out a BOOLEAN that equals its default, so only TRUE is ever written.
template <class Value>
void writeExtension(PublicDerWriter& w, std::span<const std::uint32_t> id, bool critical,
                    Value&& value) {
    w.sequence([&] {
        w.objectIdentifier(id);
        if (critical) {
            w.boolean(true);
        }
        w.octetStringOf(value);
    });
}

// An IPv4 address in the IPv4-mapped form ::ffff:a.b.c.d (RFC 4291, section 2.5.5.2).
bool isIpv4Mapped(const Bytes& address) {
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // The size test comes first, so std::equal cannot read past the end of a 4-octet address.
    return address.size() == 16 && std::equal(prefix, prefix + 12, address.begin());
}

}  // namespace

void writeExtensions(PublicDerWriter& w, const CertificateTemplate& tmpl, ByteView authorityKeyId,
                     bool subjectNameIsEmpty) {
    // RFC 5280 does not allow an empty extension list. Both levels need the unless-empty form:
    // with a plain inner SEQUENCE, the outer tag would always have content.
    w.constructedUnlessEmpty(der::contextConstructed(3), [&] {
        w.constructedUnlessEmpty(der::kSequence, [&] {
            const KeyUsageBits usage = keyUsageBits(tmpl.keyUsage);
            if (usage.length != 0) {
                writeExtension(w, oid::kKeyUsage, true, [&] {
                    w.bitString(std::span<const std::uint8_t>(usage.octets, usage.length),
                                usage.unusedBits);
                });
            }
            if (!tmpl.extKeyUsage.empty()) {
                writeExtension(w, oid::kExtKeyUsage, false, [&] {
                    w.sequence([&] {
                        for (ExtKeyUsage purpose : tmpl.extKeyUsage) {
                            // A new ExtKeyUsage value needs its own case here, or it adds nothing
                            // to the list.
                            switch (purpose) {
                                case ExtKeyUsage::serverAuth:
                                    w.objectIdentifier(oid::kServerAuth);
                                    break;
                                case ExtKeyUsage::clientAuth:
                                    w.objectIdentifier(oid::kClientAuth);
                                    break;
                            }
                        }
                    });
                });
            }
            // Separate from isCA: with the flag set, isCA false and no path length, the value is
            // an empty SEQUENCE, which reads as cA FALSE by default.
            if (tmpl.hasBasicConstraints) {
                writeExtension(w, oid::kBasicConstraints, true, [&] {
                    w.sequence([&] {
                        if (tmpl.isCA) {
                            w.boolean(true);
                        }
                        if (tmpl.maxPathLen > 0) {
                            w.integer(static_cast<std::int64_t>(tmpl.maxPathLen));
                        }
                    });
                });
            }
            if (!tmpl.subjectKeyId.empty()) {
                // The value is itself an OCTET STRING inside extnValue's, so a 20-octet identifier
                // is written as 04 16 04 14 and then its octets.
                writeExtension(w, oid::kSubjectKeyIdentifier, false,
                               [&] { w.octetString(tmpl.subjectKeyId); });
            }
            if (!authorityKeyId.empty()) {
                writeExtension(w, oid::kAuthorityKeyIdentifier, false, [&] {
                    // Context tag 0 takes the place of the OCTET STRING tag, so the identifier's
                    // octets follow it directly, unlike in the subject key identifier.
                    w.sequence([&] { w.primitive(der::contextPrimitive(0), authorityKeyId); });
                });
            }
            if (!tmpl.dnsNames.empty() || !tmpl.ipAddresses.empty()) {
                // With an empty subject, these names are the certificate's only identity for the
                // subject, and RFC 5280 then requires the extension to be critical.
                writeExtension(w, oid::kSubjectAltName, subjectNameIsEmpty, [&] {
                    w.sequence([&] {
                        for (std::string_view name : tmpl.dnsNames) {
                            w.primitive(der::contextPrimitive(2), name);
                        }
                        for (const Bytes& address : tmpl.ipAddresses) {
                            std::span<const std::uint8_t> octets(address);
                            // A mapped address is cut from 16 octets to its last 4, since
                            // iPAddress holds IPv4 in 4 octets. The span only views address, so
                            // nothing is copied here.
                            if (isIpv4Mapped(address)) {
                                octets = octets.subspan(12);
                            }
                            w.primitive(der::contextPrimitive(7), octets);
                        }
                    });
                });
            }
        });
    });
}

}  // namespace kelvane
