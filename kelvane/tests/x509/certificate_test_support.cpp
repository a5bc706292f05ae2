/*
 * Takes DER certificates apart for checking and supplies the inputs that tests build certificates
 * from. Reading goes down through derElement and derElements: tbsFields yields the extension
 * elements, and extensionParts splits one of them into hex text. A malformed shape is recorded as
 * a test failure, and the helper still returns what it has filled in so far. The RSA keys are the
 * only state kept between calls.
 */
#include "certificate_test_support.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "der/der_writer.h"
#include "der_walk.h"
#include "hex_text.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_names.h"
#include "x509/certificate_template.h"
#include "x509/certificate_time.h"

namespace kelvane::test {

TbsFields tbsFields(std::span<const std::uint8_t> certificate) {
    TbsFields fields;
    const std::vector<Tlv> top = derElements(derElement(certificate).content);
    if (top.size() != 3) {
        ADD_FAILURE() << "a Certificate has three fields";
        return fields;
    }
    const std::vector<Tlv> tbs = derElements(top[0].content);
    // Seven counts an explicit version at index 0; if it were omitted, every later index would
    // shift by one.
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
        // Tag 0xA3 is the explicit [3] wrapper around one SEQUENCE, so two layers come off before
        // the list of extensions. An optional unique identifier would take this slot or add a
        // ninth field, and fail here.
        EXPECT_EQ(tbs.size(), 8u);
        EXPECT_EQ(tbs[7].tag, 0xA3);
        fields.hasExtensionsField = true;
        fields.extensions = derElements(derElement(tbs[7].content).content);
    }
    return fields;
}

ExtensionParts extensionParts(const Tlv& extension) {
    ExtensionParts parts;
    const std::vector<Tlv> items = derElements(extension.content);
    if (items.size() < 2 || items.size() > 3) {
        ADD_FAILURE() << "an Extension has two or three fields";
        return parts;
    }
    parts.oid = hexText(items[0].whole);
    if (items.size() == 3) {
        EXPECT_EQ(hexText(items[1].whole), "01 01 FF") << "critical is written only as TRUE";
        parts.critical = true;
    }
    // The value is last whether or not the critical flag precedes it, so back() fits both the
    // two-field and the three-field form.
    EXPECT_EQ(items.back().tag, 0x04);
    parts.value = hexText(items.back().content);
    return parts;
}

EVP_PKEY* testRsaKey(int index) {
    static std::array<EvpPkeyPtr, 3> keys;
    // Slots 0 to 2 are valid; a negative index converts to a huge size_t, so at() throws. The
    // array keeps ownership, so callers must not free the key.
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
    // Starting from null makes OpenSSL allocate each number, which the returned BnPtr handles then
    // own.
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

namespace {

template <class Write>
Result<Bytes> writtenAlone(Write&& write) {
    PublicDerWriter w;
    if (Status written = write(w); !written) {
        return written.error();
    }
    return w.take();
}

}  // namespace

Result<Bytes> nameDer(const std::vector<std::string>& organization, std::string_view commonName) {
    return writtenAlone([&](PublicDerWriter& w) { return writeName(w, organization, commonName); });
}

Result<Bytes> timeDer(Instant instant) {
    return writtenAlone([&](PublicDerWriter& w) { return writeTime(w, instant); });
}

void addOpenSslExtension(X509* certificate, const char* name, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate serves as both issuer and subject, so its public key must be set before a
    // key identifier is derived from it.
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &ctx, name, value);
    if (extension != nullptr) {
        // Position -1 appends, keeping call order. The certificate stores its own copy, so the
        // extension is still freed here.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

X509Ptr openSslCertificate(std::span<const std::uint8_t> der) {
    // d2i_X509 advances p past what it parsed, so comparing it with the end of the input reveals
    // trailing bytes.
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (certificate && p != der.data() + der.size()) {
        ADD_FAILURE() << "bytes after the certificate";
    }
    return certificate;
}

}  // namespace kelvane::test
