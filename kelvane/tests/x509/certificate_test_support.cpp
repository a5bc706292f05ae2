#include "certificate_test_support.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <stdexcept>

namespace kelvane::testing {

Bytes fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::vector<Tlv> elements(std::span<const std::uint8_t> octets) {
    std::vector<Tlv> out;
    std::size_t i = 0;
    while (i < octets.size()) {
        const std::size_t start = i;
        if (octets.size() - i < 2) {
            ADD_FAILURE() << "truncated DER element";
            return out;
        }
        const std::uint8_t tag = octets[i++];
        std::size_t length = octets[i++];
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 4 || octets.size() - i < count) {
                ADD_FAILURE() << "bad DER length";
                return out;
            }
            length = 0;
            for (std::size_t k = 0; k < count; ++k) {
                length = length << 8 | octets[i++];
            }
        }
        if (octets.size() - i < length) {
            ADD_FAILURE() << "DER element longer than its container";
            return out;
        }
        out.push_back(
            Tlv{tag, octets.subspan(start, i + length - start), octets.subspan(i, length)});
        i += length;
    }
    return out;
}

Tlv element(std::span<const std::uint8_t> octets) {
    std::vector<Tlv> all = elements(octets);
    EXPECT_EQ(all.size(), 1u) << "expected exactly one DER element";
    return all.empty() ? Tlv{} : all.front();
}

TbsFields tbsFields(std::span<const std::uint8_t> certificate) {
    TbsFields fields;
    const std::vector<Tlv> top = elements(element(certificate).content);
    if (top.size() != 3) {
        ADD_FAILURE() << "a Certificate has three fields";
        return fields;
    }
    const std::vector<Tlv> tbs = elements(top[0].content);
    if (tbs.size() < 7) {
        ADD_FAILURE() << "a TBSCertificate has at least seven fields";
        return fields;
    }
    fields.version = tbs[0];
    fields.serialNumber = tbs[1];
    fields.signature = tbs[2];
    fields.issuer = tbs[3];
    fields.validity = tbs[4];
    fields.subject = tbs[5];
    fields.subjectPublicKeyInfo = tbs[6];
    if (tbs.size() > 7) {
        EXPECT_EQ(tbs.size(), 8u);
        EXPECT_EQ(tbs[7].tag, 0xA3);
        fields.hasExtensionsField = true;
        fields.extensions = elements(element(tbs[7].content).content);
    }
    return fields;
}

ExtensionParts extensionParts(const Tlv& extension) {
    ExtensionParts parts;
    const std::vector<Tlv> items = elements(extension.content);
    if (items.size() < 2 || items.size() > 3) {
        ADD_FAILURE() << "an Extension has two or three fields";
        return parts;
    }
    parts.oid = hexText(items[0].whole);
    if (items.size() == 3) {
        EXPECT_EQ(hexText(items[1].whole), "01 01 FF") << "critical is written only as TRUE";
        parts.critical = true;
    }
    EXPECT_EQ(items.back().tag, 0x04);
    parts.value = hexText(items.back().content);
    return parts;
}

EVP_PKEY* testRsaKey(int index) {
    static std::array<EvpPkeyPtr, 3> keys;
    EvpPkeyPtr& key = keys.at(static_cast<std::size_t>(index));
    if (!key) {
        key.reset(EVP_RSA_gen(2048));
        if (!key) {
            throw std::runtime_error("EVP_RSA_gen failed");
        }
    }
    return key.get();
}

OwnedRsaPublicKey publicKeyOf(const EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    return {BnPtr(n), BnPtr(e)};
}

CertificateTemplate minimalTemplate() {
    CertificateTemplate t;
    t.serialNumber.reset(BN_new());
    BN_set_word(t.serialNumber.get(), 1653);
    t.organization = {"Vornel"};
    t.commonName = "Test";
    t.notBefore = Instant{1766188800, 0};  // 2025-12-20 00:00:00 UTC
    t.notAfter = Instant{1829260800, 0};   // 2027-12-20 00:00:00 UTC
    return t;
}

X509Ptr openSslCertificate(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (certificate && p != der.data() + der.size()) {
        ADD_FAILURE() << "bytes after the certificate";
    }
    return certificate;
}

}  // namespace kelvane::testing
