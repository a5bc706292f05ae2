#include "x509/certificate_extensions.h"

#include <algorithm>
#include <initializer_list>

namespace kelvane {
namespace {

// Key usage bits 0 to 8 are the only ones RFC 5280 defines.
constexpr std::uint16_t kDefinedKeyUsageBits = 0x01FF;

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
// DER leaves out a BOOLEAN that equals its default, so only TRUE is ever written.
template <class Value>
void writeExtension(DerWriter& w, std::initializer_list<std::uint32_t> id, bool critical,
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
    return address.size() == 16 && std::equal(prefix, prefix + 12, address.begin());
}

}  // namespace

KeyUsageBits keyUsageBits(std::uint16_t mask) {
    KeyUsageBits bits;
    const unsigned defined = mask & kDefinedKeyUsageBits;
    if (defined == 0) {
        return bits;
    }
    // Named bit i is bit (7 - i % 8) of content octet i / 8.
    unsigned last = 0;
    for (unsigned i = 0; i <= decipherOnly; ++i) {
        if ((defined >> i) & 1u) {
            bits.octets[i / 8] = static_cast<std::uint8_t>(bits.octets[i / 8] | (0x80u >> (i % 8)));
            last = i;
        }
    }
    bits.length = last / 8 + 1;
    bits.unusedBits = 7 - last % 8;
    return bits;
}

bool hasExtensions(const CertificateTemplate& tmpl, std::span<const std::uint8_t> authorityKeyId) {
    return keyUsageBits(tmpl.keyUsage).length != 0 || !tmpl.extKeyUsage.empty() ||
           tmpl.hasBasicConstraints || !tmpl.subjectKeyId.empty() || !authorityKeyId.empty() ||
           !tmpl.dnsNames.empty() || !tmpl.ipAddresses.empty();
}

void writeExtensions(DerWriter& w, const CertificateTemplate& tmpl,
                     std::span<const std::uint8_t> authorityKeyId, bool subjectNameIsEmpty) {
    w.sequence([&] {
        const KeyUsageBits usage = keyUsageBits(tmpl.keyUsage);
        if (usage.length != 0) {
            writeExtension(w, {2, 5, 29, 15}, true, [&] {
                w.bitString(std::span<const std::uint8_t>(usage.octets, usage.length),
                            usage.unusedBits);
            });
        }
        if (!tmpl.extKeyUsage.empty()) {
            writeExtension(w, {2, 5, 29, 37}, false, [&] {
                w.sequence([&] {
                    for (ExtKeyUsage purpose : tmpl.extKeyUsage) {
                        switch (purpose) {
                            case ExtKeyUsage::serverAuth:
                                w.objectIdentifier({1, 3, 6, 1, 5, 5, 7, 3, 1});
                                break;
                            case ExtKeyUsage::clientAuth:
                                w.objectIdentifier({1, 3, 6, 1, 5, 5, 7, 3, 2});
                                break;
                        }
                    }
                });
            });
        }
        if (tmpl.hasBasicConstraints) {
            writeExtension(w, {2, 5, 29, 19}, true, [&] {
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
            writeExtension(w, {2, 5, 29, 14}, false, [&] { w.octetString(tmpl.subjectKeyId); });
        }
        if (!authorityKeyId.empty()) {
            writeExtension(w, {2, 5, 29, 35}, false, [&] {
                w.sequence([&] { w.primitive(der::contextPrimitive(0), authorityKeyId); });
            });
        }
        if (!tmpl.dnsNames.empty() || !tmpl.ipAddresses.empty()) {
            writeExtension(w, {2, 5, 29, 17}, subjectNameIsEmpty, [&] {
                w.sequence([&] {
                    for (const std::string& name : tmpl.dnsNames) {
                        w.primitive(der::contextPrimitive(2), name);
                    }
                    for (const Bytes& address : tmpl.ipAddresses) {
                        std::span<const std::uint8_t> octets(address);
                        if (isIpv4Mapped(address)) {
                            octets = octets.subspan(12);
                        }
                        w.primitive(der::contextPrimitive(7), octets);
                    }
                });
            });
        }
    });
}

}  // namespace kelvane
