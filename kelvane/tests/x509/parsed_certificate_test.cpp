/*
 * Checks parseCertificate against certificates from two sources, OpenSSL and the project's own
 * encodeCertificate. The accepting tests compare the raw octets, subject, key identifier and
 * public key with values obtained separately from the parser. The last test feeds it damaged input
 * and pins the exact error text.
 */
#include "x509/parsed_certificate.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "certificate_test_support.h"
#include "hex_text.h"
#include "openssl_der.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_names.h"
#include "x509/certificate_template.h"

namespace kelvane {
namespace {

using test::hexText;
using test::tbsFields;
using test::testRsaKey;

// A certificate made by OpenSSL, with a UTF8String organization and, if asked,
// a subject key identifier.
Bytes openSslCertificateDer(bool withSubjectKeyId) {
    X509Ptr x(X509_new());
    X509_set_version(x.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_NAME* name = X509_get_subject_name(x.get());
    const auto* org = reinterpret_cast<const unsigned char*>("Vornel");
    // The -1 length makes OpenSSL take the string up to its terminator; the second -1 appends the
    // entry, and 0 puts it in an RDN of its own. The name belongs to the certificate, so this
    // edits the subject in place.
    X509_NAME_add_entry_by_NID(name, NID_organizationName, V_ASN1_UTF8STRING, org, -1, -1, 0);
    // The issuer is set as a copy, so the subject entry has to be added first.
    X509_set_issuer_name(x.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), testRsaKey(0));
    if (withSubjectKeyId) {
        // "hash" is computed from the certificate's public key, so the key must already be set.
        test::addOpenSslExtension(x.get(), "subjectKeyIdentifier", "hash");
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(x.get(), testRsaKey(0), EVP_sha256());
    return test::derOf(x.get());
}

TEST(ParsedCertificate, KeepsTheRawOctetsTheSubjectAsWrittenTheKeyIdAndTheKey) {
    const Bytes der = openSslCertificateDer(true);
    Result<ParsedCertificate> parsed = parseCertificate(der);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->raw, der);
    EXPECT_EQ(hexText(parsed->rawSubject), hexText(tbsFields(der).subject.whole));
    // The lengths nest: 5 octets of OID and 8 of string make 0D, then 0F for the SET and 11 for
    // the SEQUENCE. Tag 0C is UTF8String, so a subject re-encoded with another string type would
    // fail here.
    EXPECT_EQ(hexText(parsed->rawSubject),
              "30 11 31 0F 30 0D 06 03 55 04 0A 0C 06 56 6F 72 6E 65 6C");
    // OpenSSL's "hash" method: SHA-1 of the subjectPublicKey bit string.
    unsigned char expected[20];
    unsigned int length = 0;
    X509Ptr x = test::openSslCertificate(der);
    ASSERT_TRUE(x);
    X509_pubkey_digest(x.get(), EVP_sha1(), expected, &length);
    EXPECT_EQ(hexText(parsed->subjectKeyId), hexText(Bytes(expected, expected + length)));
    ASSERT_TRUE(parsed->publicKey);
    EXPECT_EQ(EVP_PKEY_eq(parsed->publicKey.get(), testRsaKey(0)), 1);
}

TEST(ParsedCertificate, WithoutSubjectKeyIdentifierTheKeyIdIsEmpty) {
    Result<ParsedCertificate> parsed = parseCertificate(openSslCertificateDer(false));
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_TRUE(parsed->subjectKeyId.empty());
}

TEST(ParsedCertificate, ReadsBackWhatTheEncoderWrote) {
    CertificateTemplate t = test::minimalTemplate();
    // A fixed filler rather than a hash of the key, so a parser that computed the identifier
    // itself would fail.
    t.subjectKeyId = Bytes(20, 0x5C);
    auto key = test::publicKeyOf(testRsaKey(1));
    Result<Bytes> der = encodeCertificate(t, t, key.view(), testRsaKey(1));
    ASSERT_TRUE(der);
    Result<ParsedCertificate> parsed = parseCertificate(*der);
    ASSERT_TRUE(parsed) << parsed.error().text();
    Result<Bytes> name = test::nameDer(t.organization, t.commonName);
    ASSERT_TRUE(name);
    EXPECT_EQ(parsed->rawSubject, *name);
    EXPECT_EQ(parsed->subjectKeyId, t.subjectKeyId);
    EXPECT_EQ(EVP_PKEY_eq(parsed->publicKey.get(), testRsaKey(1)), 1);
}

TEST(ParsedCertificate, RefusesWhatIsNotExactlyOneCertificate) {
    const Bytes der = openSslCertificateDer(true);
    Bytes truncated(der.begin(), der.end() - 1);
    Bytes trailing = der;
    // The certificate before this octet is still complete, hence an error of its own.
    trailing.push_back(0x00);
    Bytes corrupted = der;
    // Flipping all bits turns 30 into CF, while the outer header and total length stay valid.
    corrupted[4] ^= 0xFF;  // the TBSCertificate's tag
    struct Case {
        const char* label;
        Bytes input;
        const char* error;
    } cases[] = {
        {"empty", {}, "x509: malformed certificate"},
        {"not DER", Bytes{'h', 'e', 'l', 'l', 'o'}, "x509: malformed certificate"},
        {"an empty SEQUENCE", Bytes{0x30, 0x00}, "x509: malformed certificate"},
        {"truncated", truncated, "x509: malformed certificate"},
        {"corrupted", corrupted, "x509: malformed certificate"},
        {"trailing octet", trailing, "x509: trailing data after certificate"},
    };
    for (const Case& c : cases) {
        Result<ParsedCertificate> parsed = parseCertificate(c.input);
        // Stops at the first accepted input, since error() is read next; the label names the case.
        ASSERT_FALSE(parsed) << c.label;
        EXPECT_EQ(parsed.error().text(), c.error) << c.label;
    }
}

}  // namespace
}  // namespace kelvane
