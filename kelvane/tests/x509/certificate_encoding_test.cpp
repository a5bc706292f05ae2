/*
 * Checks encodeCertificate by encoding small templates and reading the DER back in two ways:
 * through the tests' own DER walker, compared as hexadecimal text, and through OpenSSL as an
 * independent parser. Many tests change a few fields of minimalTemplate and go through
 * encodeSelfSigned, which signs with test key 0. Those that expect a refusal, or need a separate
 * issuer or subject key, call encodeCertificate themselves. extensionsOf takes the extensions out
 * of a result, and onlyExtension and extensionOids build on it. The later tests cover the order of
 * refusals and the choice of issuer name and authority key identifier.
 */
#include "x509/certificate_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "base/utf8.h"
#include "certificate_test_support.h"
#include "der/der_writer.h"
#include "der_walk.h"
#include "hex_text.h"
#include "openssl_der.h"
#include "openssl_test_handles.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_names.h"
#include "x509/certificate_template.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace kelvane {
namespace {

using test::ExtensionParts;
using test::extensionParts;
using test::fromHex;
using test::hexText;
using test::minimalTemplate;
using test::nameDer;
using test::openSslCertificate;
using test::publicKeyOf;
using test::tbsFields;
using test::testRsaKey;

// Each is a whole DER element in the spelling that extensionParts gives, since they are compared
// as text. 06 is the tag, 03 the length, 55 stands for 2.5 (2 * 40 + 5 = 85) and 1D for 29, so the
// line below is 2.5.29.15.
const char* const kKeyUsageOid = "06 03 55 1D 0F";
const char* const kExtKeyUsageOid = "06 03 55 1D 25";
const char* const kBasicConstraintsOid = "06 03 55 1D 13";
const char* const kSubjectKeyIdOid = "06 03 55 1D 0E";
const char* const kAuthorityKeyIdOid = "06 03 55 1D 23";
const char* const kSubjectAltNameOid = "06 03 55 1D 11";

// Self-signed with test key 0.
Bytes encodeSelfSigned(const CertificateTemplate& tmpl) {
    auto key = publicKeyOf(testRsaKey(0));
    Result<Bytes> der = encodeCertificate(tmpl, tmpl, key.view(), testRsaKey(0));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a refusal the test is marked failed and the caller goes on with empty bytes.
    EXPECT_TRUE(der) << der.error().text();
    return der ? *der : Bytes{};
}

// Keeps the order in which the extensions stand in the certificate; the tests of that order rely
// on it.
std::vector<ExtensionParts> extensionsOf(const Bytes& der) {
    std::vector<ExtensionParts> parts;
    for (const auto& extension : tbsFields(der).extensions) {
        parts.push_back(extensionParts(extension));
    }
    return parts;
}

// The one extension with this OID; fails the test when there is not exactly one.
ExtensionParts onlyExtension(const Bytes& der, const std::string& oid) {
    std::vector<ExtensionParts> found;
    for (const auto& parts : extensionsOf(der)) {
        if (parts.oid == oid) {
            found.push_back(parts);
        }
    }
    // Catches a repeated extension as well as a missing one. When there is none, the default
    // ExtensionParts lets the caller's comparison fail instead of reading the front of an empty
    // vector.
    EXPECT_EQ(found.size(), 1u) << oid;
    return found.empty() ? ExtensionParts{} : found.front();
}

std::vector<std::string> extensionOids(const Bytes& der) {
    std::vector<std::string> oids;
    for (const auto& parts : extensionsOf(der)) {
        oids.push_back(parts.oid);
    }
    return oids;
}

// The value is a BIT STRING: tag 03, length, the count of unused bits, then the bits from the top
// down. keyEncipherment is bit 2, so its octet is 0010 0000 = 20 with 5 bits unused, giving 03 02
// 05 20. decipherOnly is bit 8 and needs a second octet, 80 with 7 unused, so the length grows to
// 3.
TEST(CertificateEncoding, KeyUsageNamesEachBitFromTheMostSignificantAndEndsAtTheLastSetBit) {
    struct Case {
        std::uint16_t mask;
        const char* value;
        // OpenSSL keeps the first octet of the bits in the low byte and the second in the high
        // byte. The row with all nine bits, FF 80 in DER, therefore reads back as 0x80FF.
        int openSslKeyUsage;  // X509_get_key_usage() of the result
    } cases[] = {
        {keyUsageMask(KeyUsageBit::digitalSignature), "03 02 07 80", KU_DIGITAL_SIGNATURE},
        {keyUsageMask(KeyUsageBit::nonRepudiation), "03 02 06 40", KU_NON_REPUDIATION},
        {keyUsageMask(KeyUsageBit::keyEncipherment), "03 02 05 20", KU_KEY_ENCIPHERMENT},
        {keyUsageMask(KeyUsageBit::dataEncipherment), "03 02 04 10", KU_DATA_ENCIPHERMENT},
        {keyUsageMask(KeyUsageBit::keyAgreement), "03 02 03 08", KU_KEY_AGREEMENT},
        {keyUsageMask(KeyUsageBit::keyCertSign), "03 02 02 04", KU_KEY_CERT_SIGN},
        {keyUsageMask(KeyUsageBit::cRLSign), "03 02 01 02", KU_CRL_SIGN},
        {keyUsageMask(KeyUsageBit::encipherOnly), "03 02 00 01", KU_ENCIPHER_ONLY},
        {keyUsageMask(KeyUsageBit::decipherOnly), "03 03 07 00 80", KU_DECIPHER_ONLY},
        {keyUsageMask(KeyUsageBit::digitalSignature) | keyUsageMask(KeyUsageBit::keyEncipherment),
         "03 02 05 A0", KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT},
        {keyUsageMask(KeyUsageBit::keyCertSign) | keyUsageMask(KeyUsageBit::cRLSign), "03 02 01 06",
         KU_KEY_CERT_SIGN | KU_CRL_SIGN},
        {keyUsageMask(KeyUsageBit::digitalSignature) | keyUsageMask(KeyUsageBit::decipherOnly),
         "03 03 07 80 80", KU_DIGITAL_SIGNATURE | KU_DECIPHER_ONLY},
        {0x01FF, "03 03 07 FF 80", 0x80FF},
    };
    for (const Case& c : cases) {
        CertificateTemplate t = minimalTemplate();
        t.keyUsage = c.mask;
        Bytes der = encodeSelfSigned(t);
        ExtensionParts usage = onlyExtension(der, kKeyUsageOid);
        EXPECT_EQ(usage.value, c.value) << "mask " << c.mask;
        EXPECT_TRUE(usage.critical);
        X509Ptr parsed = openSslCertificate(der);
        // Stops the test here, since the calls below would be given a null certificate.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(X509_get_key_usage(parsed.get()), static_cast<std::uint32_t>(c.openSslKeyUsage))
            << "mask " << c.mask;
    }
}

// A key usage mask of zero must not turn into an extension with an empty BIT STRING, and a
// certificate without extensions is still marked version 3.
TEST(CertificateEncoding, EmptyKeyUsageWritesNoExtensionAtAll) {
    CertificateTemplate t = minimalTemplate();
    Bytes der = encodeSelfSigned(t);
    // Tells a field that is absent from one that holds an empty list; the count of 0 from OpenSSL
    // below would be the same for both.
    EXPECT_FALSE(tbsFields(der).hasExtensionsField);
    X509Ptr parsed = openSslCertificate(der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(X509_get_version(parsed.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_ext_count(parsed.get()), 0);
}

// In the row {true, 2}, 01 01 FF is cA TRUE and 02 01 02 the path length. False is the default of
// cA, which DER leaves out, so those rows are the empty sequence 30 00. A maxPathLen of 0 gives
// the same octets as -1. For 200 the integer is 00 C8, because C8 alone would read as negative.
TEST(CertificateEncoding, BasicConstraintsWritePathLengthOnlyWhenPositive) {
    struct Case {
        bool isCA;
        int maxPathLen;
        const char* value;
    } cases[] = {
        {true, -1, "30 03 01 01 FF"},
        {false, 0, "30 00"},
        {true, 2, "30 06 01 01 FF 02 01 02"},
        {true, 0, "30 03 01 01 FF"},
        {false, -1, "30 00"},
        {true, 200, "30 07 01 01 FF 02 02 00 C8"},
    };
    for (const Case& c : cases) {
        CertificateTemplate t = minimalTemplate();
        // Needed in each row: without this flag the extension is left out, as the test of the
        // empty key usage shows.
        t.hasBasicConstraints = true;
        t.isCA = c.isCA;
        t.maxPathLen = c.maxPathLen;
        ExtensionParts constraints = onlyExtension(encodeSelfSigned(t), kBasicConstraintsOid);
        EXPECT_EQ(constraints.value, c.value) << c.isCA << " " << c.maxPathLen;
        EXPECT_TRUE(constraints.critical);
    }
}

// The shortest form whose top bit still gives the sign. 128 is 00 80, because 80 alone means -128;
// -129 no longer fits one octet and becomes FF 7F. 18446744073709551616 is 2 to the 64th, so a
// serial number must not pass through a 64-bit integer on its way.
TEST(CertificateEncoding, SerialNumbersAreMinimalTwosComplement) {
    struct Case {
        const char* decimal;
        const char* der;
    } cases[] = {
        {"1653", "02 02 06 75"}, {"1658", "02 02 06 7A"},
        {"128", "02 02 00 80"},  {"127", "02 01 7F"},
        {"0", "02 01 00"},       {"18446744073709551616", "02 09 01 00 00 00 00 00 00 00 00"},
        {"-1", "02 01 FF"},      {"-128", "02 01 80"},
        {"-129", "02 02 FF 7F"}, {"-256", "02 02 FF 00"},
    };
    for (const Case& c : cases) {
        CertificateTemplate t = minimalTemplate();
        BIGNUM* serial = nullptr;
        // BN_dec2bn allocates the number because serial is null, and returns 0 when it fails. The
        // template takes ownership in the next line.
        ASSERT_NE(BN_dec2bn(&serial, c.decimal), 0);
        t.serialNumber.reset(serial);
        Bytes der = encodeSelfSigned(t);
        EXPECT_EQ(hexText(tbsFields(der).serialNumber.whole), c.der) << c.decimal;
        X509Ptr parsed = openSslCertificate(der);
        ASSERT_TRUE(parsed) << c.decimal;
        BnPtr read(ASN1_INTEGER_to_BN(X509_get0_serialNumber(parsed.get()), nullptr));
        // Compares numbers rather than octets, so a serial that OpenSSL reads with another sign or
        // value fails here too.
        EXPECT_EQ(BN_cmp(read.get(), t.serialNumber.get()), 0) << c.decimal;
    }
}

// Tag 13 is PrintableString and 0C UTF8String, chosen for each value by itself. "A&B" gives 0C 03
// 41 26 42, since & is outside the printable set; the attribute is then 0A octets long, its SET 0C
// and the Name 0E. An empty common name writes no RDN, while each empty string in the organization
// list is still written as 13 00.
TEST(CertificateEncoding, NameRuleChoosesPrintableStringOrUtf8StringPerValue) {
    struct Case {
        std::vector<std::string> organization;
        // One row splits its literal before the final e, which would otherwise be read as a
        // further digit of the hex escape.
        std::string commonName;
        const char* name;
    } cases[] = {
        {{"Vornel"},
         "Vornel CA",
         "30 25 31 0F 30 0D 06 03 55 04 0A 13 06 56 6F 72 6E 65 6C 31 12 30 10 06 03 55 04 03 13 "
         "09 56 6F 72 6E 65 6C 20 43 41"},
        {{}, "*.example", "30 14 31 12 30 10 06 03 55 04 03 0C 09 2A 2E 65 78 61 6D 70 6C 65"},
        {{"A&B"}, "", "30 0E 31 0C 30 0A 06 03 55 04 0A 0C 03 41 26 42"},
        {{},
         "Host 42 abc",
         "30 16 31 14 30 12 06 03 55 04 03 13 0B 48 6F 73 74 20 34 32 20 61 62 63"},
        {{},
         " '()+,-./:=?",
         "30 17 31 15 30 13 06 03 55 04 03 13 0C 20 27 28 29 2B 2C 2D 2E 2F 3A 3D 3F"},
        {{}, "a_b", "30 0E 31 0C 30 0A 06 03 55 04 03 0C 03 61 5F 62"},
        {{},
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "30 12 31 10 30 0E 06 03 55 04 03 0C 07 47 72 C3 BC C3 9F 65"},
        // One RDN for all organization values, in list order, each with its own type.
        {{"b", "a*"},
         "c",
         "30 23 31 15 30 08 06 03 55 04 0A 13 01 62 30 09 06 03 55 04 0A 0C 02 61 2A 31 0A 30 08 "
         "06 "
         "03 55 04 03 13 01 63"},
        {{"", ""}, "", "30 14 31 12 30 07 06 03 55 04 0A 13 00 30 07 06 03 55 04 0A 13 00"},
        {{}, "", "30 00"},
    };
    for (const Case& c : cases) {
        CertificateTemplate t = minimalTemplate();
        t.organization = c.organization;
        t.commonName = c.commonName;
        Bytes der = encodeSelfSigned(t);
        auto fields = tbsFields(der);
        EXPECT_EQ(hexText(fields.subject.whole), c.name) << c.commonName;
        EXPECT_EQ(hexText(fields.issuer.whole), c.name) << "self-signed: issuer is the subject";
        EXPECT_TRUE(openSslCertificate(der)) << c.commonName;
    }
}

// The PrintableString set (X.680, 41.4) byte by byte over ASCII: its letters
// and digits up to both ends of each range, the eleven marks and the space;
// every other character, the neighbours of each range included ('@' '[' '`'
// '{'; '/' and ':' beside the digits are marks of the set), makes a UTF8String.
TEST(CertificateEncoding, PrintableStringHoldsExactlyItsSetAndNothingBesideIt) {
    const std::string printable =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 '()+,-./:=?";
    // Covers all 128 ASCII codes, the control characters included.
    for (int c = 0; c < 0x80; ++c) {
        // The constructor with a count keeps the character 0 as a string of length one; a C string
        // would end before it.
        const std::string value(1, static_cast<char>(c));
        Result<Bytes> name = nameDer({}, value);
        ASSERT_TRUE(name) << c << ": " << name.error().text();
        const bool inSet = printable.find(static_cast<char>(c)) != std::string::npos;
        // 30 0C 31 0A 30 08 06 03 55 04 03, then the value's tag, length and octet.
        ASSERT_EQ(name->size(), 14u) << c;
        // The tag stands at index 11: two octets each for the Name, SET and attribute headers,
        // then five for the attribute's OID.
        EXPECT_EQ((*name)[11], inSet ? 0x13 : 0x0C) << "character 0x" << std::hex << c;
        // The predicate is asked as well, so that it and the tag actually written cannot drift
        // apart.
        EXPECT_EQ(isPrintableString(value), inSet) << "character 0x" << std::hex << c;
    }
    // The loop above tests single characters. These strings put the ends of the ranges side by
    // side, and the next list puts an outsider after valid characters and adds an octet above 7F.
    for (const char* edges : {"AZaz09", "Z", "z", "9", "ZZzz99"}) {
        EXPECT_TRUE(isPrintableString(edges)) << edges;
    }
    for (const char* outside : {"AZ@", "[", "`", "{", "az\x7F", "Z\x80"}) {
        EXPECT_FALSE(isPrintableString(outside)) << outside;
    }
}

TEST(CertificateEncoding, RefusesAttributeValuesThatAreNotUtf8) {
    const std::string invalid[] = {
        "\xFF",              // never a UTF-8 octet
        "a\x80",             // continuation without a lead
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",      // surrogate U+D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short
    };
    for (const std::string& value : invalid) {
        // Each bad value is tried as the common name and as the second organization value, after a
        // valid one, so checking just the first list entry would not pass.
        for (bool inOrganization : {false, true}) {
            CertificateTemplate t = minimalTemplate();
            if (inOrganization) {
                t.organization = {"ok", value};
            } else {
                t.commonName = value;
            }
            auto key = publicKeyOf(testRsaKey(0));
            Result<Bytes> der = encodeCertificate(t, t, key.view(), testRsaKey(0));
            ASSERT_FALSE(der) << hexText(Bytes(value.begin(), value.end()));
            // The error is the same for each kind of bad sequence and for both attributes.
            EXPECT_EQ(der.error().text(), "asn1: string not valid UTF-8");
        }
    }
    // The largest code points of each length are fine.
    EXPECT_TRUE(isValidUtf8("\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"));
}

// Written into a parent, a refused Name leaves nothing behind.
TEST(CertificateEncoding, ARefusedNameWritesNothing) {
    // The integer 7 written first, 02 01 07, must be all that is left at the end. This shows that
    // a refusal takes back its own output and nothing that was there before.
    PublicDerWriter w;
    w.integer(std::int64_t{7});
    Status alone = writeName(w, {}, "\xFF");
    // Here the bad value follows a good one inside a sequence, so neither the sequence header nor
    // the "ok" attribute may remain. The Status of the inner call has to come out through
    // sequence().
    Status nested = w.sequence([&] { return writeName(w, {"ok", "\xFF"}, "CN"); });
    for (const Status& written : {alone, nested}) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), "asn1: string not valid UTF-8");
    }
    EXPECT_EQ(hexText(w.bytes()), "02 01 07");
}

TEST(CertificateEncoding, SubjectAltNameWritesEveryDnsNameBeforeEveryAddressRepeatsKept) {
    CertificateTemplate t = minimalTemplate();
    // The empty name and the repeated one are there to show that neither is filtered out.
    t.dnsNames = {"b.example", "", "a", "b.example"};
    t.ipAddresses = {
        fromHex("00000000 00000000 0000FFFF 7F000001"),  // 127.0.0.1, mapped
        fromHex("00000000 00000000 00000000 00000001"),  // ::1
        fromHex("0A000001"),                             // 10.0.0.1
        fromHex("00000000 00000000 0000FFFF 7F000001"),
        fromHex("20010DB8 00000000 00000000 0000FFFF"),  // not mapped: all 16 octets
    };
    ExtensionParts san = onlyExtension(encodeSelfSigned(t), kSubjectAltNameOid);
    EXPECT_FALSE(san.critical);
    EXPECT_EQ(san.value,
              "30 51 82 09 62 2E 65 78 61 6D 70 6C 65 82 00 82 01 61 82 09 62 2E 65 78 61 6D 70 6C "
              "65 87 04 7F 00 00 01 87 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 87 04 0A "
              "00 00 01 87 04 7F 00 00 01 87 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 FF FF");
}

// With an empty subject the alternative name is the sole identity in the certificate, and so must
// be critical. What counts is whether the Name has an RDN, not whether it has any text: the row
// with one empty organization value is not critical.
TEST(CertificateEncoding, SubjectAltNameIsCriticalExactlyWhenTheSubjectIsEmpty) {
    struct Case {
        std::vector<std::string> organization;
        std::string commonName;
        bool withDnsName;
        bool critical;
    } cases[] = {
        {{}, "", true, true},          {{}, "", false, true},  // addresses alone
        {{"Vornel"}, "", true, false}, {{}, "host", true, false},
        {{""}, "", true, false},  // an empty organization value still makes an RDN
    };
    for (const Case& c : cases) {
        CertificateTemplate t = minimalTemplate();
        t.organization = c.organization;
        t.commonName = c.commonName;
        if (c.withDnsName) {
            t.dnsNames = {"host.example"};
        } else {
            t.ipAddresses = {fromHex("7F000001")};
        }
        Bytes der = encodeSelfSigned(t);
        EXPECT_EQ(onlyExtension(der, kSubjectAltNameOid).critical, c.critical) << c.commonName;
        X509Ptr parsed = openSslCertificate(der);
        ASSERT_TRUE(parsed);
        // X509_get_ext_d2i replaces this with 1 or 0 when it finds one such extension, and with a
        // negative value otherwise, so the comparison below cannot succeed by the starting value.
        int critical = -2;
        GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(parsed.get(), NID_subject_alt_name, &critical, nullptr));
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(sk_GENERAL_NAME_num(names), 1);
        EXPECT_EQ(critical, c.critical ? 1 : 0);
        // X509_get_ext_d2i returns a new object that the caller owns.
        GENERAL_NAMES_free(names);
    }
}

// clientAuth is given twice and must come out twice, in the template's order: the identifiers end
// in 02, 01, 02. Each takes 10 octets, so the sequence is 30 = 1E long.
TEST(CertificateEncoding, ExtKeyUsageListsPurposesInOrderAndIsLeftOutWhenEmpty) {
    CertificateTemplate t = minimalTemplate();
    // Key usage and basic constraints are set so that the second half can show what remains when
    // the list is cleared: its two neighbours, with no empty extension between them.
    t.keyUsage = keyUsageMask(KeyUsageBit::digitalSignature);
    t.hasBasicConstraints = true;
    t.extKeyUsage = {ExtKeyUsage::clientAuth, ExtKeyUsage::serverAuth, ExtKeyUsage::clientAuth};
    ExtensionParts purposes = onlyExtension(encodeSelfSigned(t), kExtKeyUsageOid);
    EXPECT_FALSE(purposes.critical);
    EXPECT_EQ(purposes.value,
              "30 1E 06 08 2B 06 01 05 05 07 03 02 06 08 2B 06 01 05 05 07 03 01 06 08 2B 06 01 05 "
              "05 07 03 02");

    t.extKeyUsage.clear();
    EXPECT_THAT(extensionOids(encodeSelfSigned(t)),
                ::testing::ElementsAre(kKeyUsageOid, kBasicConstraintsOid));
}

TEST(CertificateEncoding, SixExtensionsComeInTheirOrderWithTheirCriticality) {
    CertificateTemplate t = minimalTemplate();
    t.keyUsage =
        keyUsageMask(KeyUsageBit::digitalSignature) | keyUsageMask(KeyUsageBit::keyEncipherment);
    t.extKeyUsage = {ExtKeyUsage::clientAuth, ExtKeyUsage::serverAuth};
    t.hasBasicConstraints = true;
    // The two identifiers have different fill octets, so that swapping them would show in the
    // values checked below.
    t.subjectKeyId = Bytes(20, 0x11);
    t.authorityKeyId = Bytes(20, 0x22);
    t.dnsNames = {"localhost"};
    t.ipAddresses = {fromHex("7F000001")};
    Bytes der = encodeSelfSigned(t);
    EXPECT_THAT(extensionOids(der),
                ::testing::ElementsAre(kKeyUsageOid, kExtKeyUsageOid, kBasicConstraintsOid,
                                       kSubjectKeyIdOid, kAuthorityKeyIdOid, kSubjectAltNameOid));
    // The key identifier is an OCTET STRING of 14 = 20 octets. In the authority extension the same
    // kind of value carries the context tag 80 inside a sequence of 2 + 20 = 22 octets, 16 in
    // hexadecimal.
    EXPECT_EQ(onlyExtension(der, kSubjectKeyIdOid).value, "04 14 " + hexText(Bytes(20, 0x11)));
    EXPECT_EQ(onlyExtension(der, kAuthorityKeyIdOid).value,
              "30 16 80 14 " + hexText(Bytes(20, 0x22)));

    // OpenSSL reads the same list.
    X509Ptr parsed = openSslCertificate(der);
    ASSERT_TRUE(parsed);
    const int nids[] = {NID_key_usage,
                        NID_ext_key_usage,
                        NID_basic_constraints,
                        NID_subject_key_identifier,
                        NID_authority_key_identifier,
                        NID_subject_alt_name};
    // Runs parallel to nids: key usage and basic constraints are critical. The alternative name is
    // not, because minimalTemplate has a subject.
    const int critical[] = {1, 0, 1, 0, 0, 0};
    ASSERT_EQ(X509_get_ext_count(parsed.get()), 6);
    for (int i = 0; i < 6; ++i) {
        X509_EXTENSION* extension = X509_get_ext(parsed.get(), i);
        EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), nids[i]) << i;
        EXPECT_EQ(X509_EXTENSION_get_critical(extension), critical[i]) << i;
    }
    // These are flags without an order; the order of the purposes is covered by the test before
    // this one.
    EXPECT_EQ(X509_get_extended_key_usage(parsed.get()),
              static_cast<std::uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
}

// The fixed parts of the profile, and a signature that OpenSSL accepts.
TEST(CertificateEncoding, WritesTheProfilesFixedFieldsAndASignatureOpenSslVerifies) {
    CertificateTemplate t = minimalTemplate();
    Bytes der = encodeSelfSigned(t);
    auto fields = tbsFields(der);
    EXPECT_EQ(hexText(fields.version.whole), "A0 03 02 01 02");
    // The algorithm identifier with its NULL parameters, 05 00. It has to appear twice in a
    // certificate, inside the signed part and again beside the signature, and both places are
    // compared with this text.
    const std::string sha256WithRsa = "30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00";
    EXPECT_EQ(hexText(fields.signature.whole), sha256WithRsa);

    auto key = publicKeyOf(testRsaKey(0));
    // BN_bn2bin writes no leading zeros and does not check the buffer, so the size relies on test
    // key 0 having a modulus of exactly 256 octets.
    Bytes modulus(256);
    BN_bn2bin(key.n.get(), modulus.data());
    // The modulus has its top bit set and so gets a leading 00, which makes it 257 octets, the 01
    // 01 in its length. The exponent 01 00 01 is 65537.
    EXPECT_EQ(hexText(fields.subjectPublicKeyInfo.whole),
              "30 82 01 22 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 82 01 0F 00 30 82 01 0A "
              "02 82 01 01 00 " +
                  hexText(modulus) + " 02 03 01 00 01");

    // The three parts of a certificate: the signed content, the algorithm and the signature.
    const auto top = test::derElements(test::derElement(der).content);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(hexText(top[1].whole), sha256WithRsa);
    EXPECT_EQ(top[2].tag, 0x03);
    ASSERT_EQ(top[2].content.size(), 257u) << "leading 00, then 256 signature octets";
    // The first octet of a BIT STRING counts unused bits; a signature fills whole octets, so it is
    // 0.
    EXPECT_EQ(top[2].content[0], 0x00);

    X509Ptr parsed = openSslCertificate(der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(X509_verify(parsed.get(), testRsaKey(0)), 1);
    EXPECT_EQ(X509_get_signature_nid(parsed.get()), NID_sha256WithRSAEncryption);
    // Shows that the check above depends on the key. X509_verify may return 0 or a negative number
    // on failure, hence the comparison with 1.
    EXPECT_NE(X509_verify(parsed.get(), testRsaKey(1)), 1);

    // RSASSA-PKCS1-v1_5 is deterministic: the same inputs give the same octets.
    EXPECT_EQ(encodeSelfSigned(t), der);
}

// The signer's key and the subject's key are separate inputs.
TEST(CertificateEncoding, CertifiesTheSubjectKeyAndSignsWithTheSignerKey) {
    CertificateTemplate t = minimalTemplate();
    // Key 1 is certified and key 0 signs, so an encoder that mixed them up would fail one of the
    // two checks at the end.
    auto subject = publicKeyOf(testRsaKey(1));
    Result<Bytes> der = encodeCertificate(t, t, subject.view(), testRsaKey(0));
    ASSERT_TRUE(der) << der.error().text();
    X509Ptr parsed = openSslCertificate(*der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(parsed.get()), testRsaKey(1)), 1);
    EXPECT_EQ(X509_verify(parsed.get(), testRsaKey(0)), 1);
}

// Builds an RSA key that holds just the modulus and exponent of the given one, for the cases in
// which the signer has no private part. pub must stay alive until OSSL_PARAM_BLD_to_param has run,
// because the builder refers to its numbers until then.
EvpPkeyPtr publicOnlyKey(EVP_PKEY* key) {
    auto pub = publicKeyOf(key);
    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, pub.n.get());
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, pub.e.get());
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    // Stays null when no key is made, which the caller's ASSERT_TRUE reports.
    EVP_PKEY* out = nullptr;
    EVP_PKEY_fromdata_init(ctx.get());
    EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params.get());
    return EvpPkeyPtr(out);
}

// The checks run in a fixed order: signer, serial number, subject key. The rows with two faults
// prove it: a missing serial with a public-only signer reports the signer, and a missing serial
// with an empty subject key reports the serial.
TEST(CertificateEncoding, RefusesASignerThatCannotSignThenATemplateWithoutSerialThenNoSubjectKey) {
    auto subjectKey = publicKeyOf(testRsaKey(0));
    const RsaPublicKey subject = subjectKey.view();
    // These copies share the pointers of subjectKey, which must therefore outlive the cases.
    const RsaPublicKey noModulus{nullptr, subject.e};
    const RsaPublicKey noExponent{subject.n, nullptr};
    EvpPkeyPtr publicOnly = publicOnlyKey(testRsaKey(0));
    ASSERT_TRUE(publicOnly);
    // An EC key can sign, so it gets past the first check and draws the message about the key
    // type.
    EvpPkeyPtr ecKey(EVP_EC_gen("P-256"));
    ASSERT_TRUE(ecKey);

    CertificateTemplate noSerial = minimalTemplate();
    noSerial.serialNumber.reset();
    const CertificateTemplate good = minimalTemplate();
    struct Case {
        const CertificateTemplate* tmpl;
        EVP_PKEY* signer;
        RsaPublicKey subject;
        const char* error;
    } cases[] = {
        {&good, nullptr, subject, "x509: signer key cannot sign"},
        {&good, publicOnly.get(), subject, "x509: signer key cannot sign"},
        {&good, ecKey.get(), subject, "x509: signer key is not an RSA key"},
        {&noSerial, testRsaKey(0), subject, "x509: serial number not set"},
        {&noSerial, publicOnly.get(), subject, "x509: signer key cannot sign"},
        {&good, testRsaKey(0), noModulus, "x509: subject public key not set"},
        {&good, testRsaKey(0), noExponent, "x509: subject public key not set"},
        {&good, testRsaKey(0), RsaPublicKey{}, "x509: subject public key not set"},
        {&noSerial, testRsaKey(0), RsaPublicKey{}, "x509: serial number not set"},
    };
    // An issuer without any fields is accepted, as the last test shows, so the refusals below come
    // from the case itself.
    ParsedCertificate issuer;
    for (const Case& c : cases) {
        // Each case runs with a template as issuer and with a parsed certificate, so that both
        // forms of encodeCertificate keep the same checks in the same order.
        Result<Bytes> self = encodeCertificate(*c.tmpl, *c.tmpl, c.subject, c.signer);
        ASSERT_FALSE(self);
        EXPECT_EQ(self.error().text(), c.error);
        Result<Bytes> issued = encodeCertificate(*c.tmpl, issuer, c.subject, c.signer);
        ASSERT_FALSE(issued);
        EXPECT_EQ(issued.error().text(), c.error);
    }
}

// GeneralizedTime has four digits for the year. The two instants lie one second outside 0000 to
// 9999: 253402300799 would be the last second of 9999, and -62167219200 the first of year 0.
TEST(CertificateEncoding, RefusesValidityYearsOutsideGeneralizedTime) {
    auto key = publicKeyOf(testRsaKey(0));
    const Instant tooLate{253402300800, 0};   // 10000-01-01 00:00:00 UTC
    const Instant tooEarly{-62167219201, 0};  // -0001-12-31 23:59:59 UTC
    for (Instant bad : {tooLate, tooEarly}) {
        // One end of the validity is bad at a time, which shows that each of them is checked.
        for (bool inNotBefore : {false, true}) {
            CertificateTemplate t = minimalTemplate();
            (inNotBefore ? t.notBefore : t.notAfter) = bad;
            Result<Bytes> der = encodeCertificate(t, t, key.view(), testRsaKey(0));
            ASSERT_FALSE(der);
            EXPECT_EQ(der.error().text(),
                      "asn1: structure error: cannot represent time as GeneralizedTime");
        }
    }
}

// The names are an earlier step than the validity: a template that fails both is
// refused for its name, under a template issuer and under a CA certificate alike.
TEST(CertificateEncoding, ANameRefusalComesBeforeAValidityRefusal) {
    auto key = publicKeyOf(testRsaKey(0));
    CertificateTemplate t = minimalTemplate();
    t.commonName = "\xC0";
    t.notBefore = Instant{253402300800, 0};  // 10000-01-01 00:00:00 UTC
    ParsedCertificate ca;
    // A well-formed empty Name, so the CA gives no reason of its own for a refusal.
    ca.rawSubject = fromHex("30 00");
    const Result<Bytes> refusals[] = {encodeCertificate(t, t, key.view(), testRsaKey(0)),
                                      encodeCertificate(t, ca, key.view(), testRsaKey(0))};
    for (const Result<Bytes>& der : refusals) {
        ASSERT_FALSE(der);
        EXPECT_EQ(der.error().text(), "asn1: string not valid UTF-8");
    }
}

// Both times are UTCTime, tag 17 with 0D = 13 characters, which covers the years 1950 to 2049. The
// fraction is cut off, not rounded: one second more would be 2050 and need GeneralizedTime. An end
// before the start is written as given, without an error.
TEST(CertificateEncoding, ValidityIsWrittenInUtcAndNotOrdered) {
    CertificateTemplate t = minimalTemplate();
    t.notBefore = Instant{2524607999, 999999999};  // 2049-12-31 23:59:59.999999999 UTC
    t.notAfter = Instant{946684800, 0};            // 2000-01-01, before notBefore
    const Bytes der = encodeSelfSigned(t);
    EXPECT_EQ(hexText(tbsFields(der).validity.whole),
              "30 1E 17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A 17 0D 30 30 30 31 30 31 30 30 30 "
              "30 30 30 5A");
}

// One row of the table below. The issuer is either the template itself or a parsed certificate
// with the given name and key identifier.
struct AuthorityKeyIdCase {
    const char* label;
    bool underParsedIssuer;
    Bytes issuerName;  // for a parsed issuer
    Bytes issuerKeyId;
    Bytes templateAuthorityKeyId;
    std::string expectedAuthorityKeyId;  // hex; empty: no extension
};

// The issuer's key identifier is used when it has one and its name differs from the subject's;
// otherwise the template's own authorityKeyId is written, and if that is empty too, there is no
// extension. Own is filled with AA and the issuer's with BB, so the expected text tells which was
// taken.
TEST(CertificateEncoding, AuthorityKeyIdIsTheIssuersUnlessTheNamesMatchOrItHasNone) {
    const Bytes caName = fromHex("30 0E 31 0C 30 0A 06 03 55 04 03 0C 03 43 41 31");  // UTF8 "CA1"
    // minimalTemplate's subject: O=Vornel, CN=Test.
    Result<Bytes> ownName = test::nameDer({"Vornel"}, "Test");
    ASSERT_TRUE(ownName);
    const Bytes own = Bytes(20, 0xAA);
    const Bytes issuers = Bytes(20, 0xBB);
    const AuthorityKeyIdCase cases[] = {
        {"self-signed keeps its own", false, {}, own, own, hexText(own)},
        {"self-signed keeps its own even when it differs",
         false,
         {},
         own,
         issuers,
         hexText(issuers)},
        {"self-signed without one", false, {}, own, {}, ""},
        {"issuer with a key id wins", true, caName, issuers, own, hexText(issuers)},
        {"issuer with a key id, template without", true, caName, issuers, {}, hexText(issuers)},
        {"issuer without a key id", true, caName, {}, own, hexText(own)},
        {"neither has one", true, caName, {}, {}, ""},
        {"issuer named like the subject", true, *ownName, issuers, own, hexText(own)},
    };
    auto key = publicKeyOf(testRsaKey(0));
    for (const AuthorityKeyIdCase& c : cases) {
        CertificateTemplate t = minimalTemplate();
        t.subjectKeyId = c.issuerKeyId;  // for the self-signed rows: the template is the issuer
        t.authorityKeyId = c.templateAuthorityKeyId;
        // A starting value that fails the ASSERT below if neither branch replaces it.
        Result<Bytes> der = Error("not run");
        if (c.underParsedIssuer) {
            ParsedCertificate issuer;
            issuer.rawSubject = c.issuerName;
            issuer.subjectKeyId = c.issuerKeyId;
            // Leaves the issuer's identifier in the parsed certificate alone, so BB in the result
            // cannot have come from the template.
            t.subjectKeyId.clear();
            der = encodeCertificate(t, issuer, key.view(), testRsaKey(0));
        } else {
            der = encodeCertificate(t, t, key.view(), testRsaKey(0));
        }
        ASSERT_TRUE(der) << c.label;
        // Stays empty without the extension, which matches the rows that expect none.
        // onlyExtension would fail those rows.
        std::string found;
        for (const auto& parts : extensionsOf(*der)) {
            if (parts.oid == kAuthorityKeyIdOid) {
                EXPECT_FALSE(parts.critical);
                found = parts.value;
            }
        }
        // The fixed header fits identifiers of 20 octets, the length used in the rows.
        const std::string expected =
            c.expectedAuthorityKeyId.empty() ? "" : "30 16 80 14 " + c.expectedAuthorityKeyId;
        EXPECT_EQ(found, expected) << c.label;
    }
}

// A template as issuer follows the same rule as a parsed certificate: the names differ, so its
// subject key identifier, CC, replaces the AA that the subject's template asks for.
TEST(CertificateEncoding, TemplateIssuerOtherThanTheSubjectGivesItsNameAndKeyId) {
    CertificateTemplate issuer = minimalTemplate();
    issuer.organization = {};
    issuer.commonName = "Other CA";
    issuer.subjectKeyId = Bytes(20, 0xCC);
    CertificateTemplate t = minimalTemplate();
    t.authorityKeyId = Bytes(20, 0xAA);
    auto key = publicKeyOf(testRsaKey(0));
    Result<Bytes> der = encodeCertificate(t, issuer, key.view(), testRsaKey(0));
    ASSERT_TRUE(der);
    Result<Bytes> issuerName = test::nameDer({}, "Other CA");
    ASSERT_TRUE(issuerName);
    EXPECT_EQ(hexText(tbsFields(*der).issuer.whole), hexText(*issuerName));
    EXPECT_EQ(onlyExtension(*der, kAuthorityKeyIdOid).value,
              "30 16 80 14 " + hexText(Bytes(20, 0xCC)));

    // The issuer's name is encoded by the same rule as the subject's, so bad UTF-8 in it is
    // refused even though the subject is fine.
    issuer.commonName = "\xC0";
    der = encodeCertificate(t, issuer, key.view(), testRsaKey(0));
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().text(), "asn1: string not valid UTF-8");
}

// A CA certificate made by OpenSSL whose subject holds UTF8Strings where the name
// rule would write PrintableStrings.
Bytes openSslCaCertificate(EVP_PKEY* key, bool withSubjectKeyId) {
    X509Ptr ca(X509_new());
    X509_set_version(ca.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(ca.get()), 1653);
    // Points into the certificate, so the entries added below change its subject directly and
    // there is nothing to free.
    X509_NAME* name = X509_get_subject_name(ca.get());
    const auto* org = reinterpret_cast<const unsigned char*>("Vornel");
    const auto* cn = reinterpret_cast<const unsigned char*>("Vornel CA");
    // V_ASN1_UTF8STRING forces the string type. The first -1 takes the length up to the
    // terminating zero, the second appends the entry, and 0 gives it an RDN of its own.
    X509_NAME_add_entry_by_NID(name, NID_organizationName, V_ASN1_UTF8STRING, org, -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING, cn, -1, -1, 0);
    // The issuer is a copy of the name, so this has to come after both entries are in place.
    X509_set_issuer_name(ca.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(ca.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(ca.get()), 86400);
    X509_set_pubkey(ca.get(), key);
    test::addOpenSslExtension(ca.get(), "basicConstraints", "critical,CA:TRUE");
    test::addOpenSslExtension(ca.get(), "keyUsage", "critical,keyCertSign,cRLSign");
    // "hash" derives the identifier from the certificate's public key, which must be set by now.
    test::addOpenSslExtension(ca.get(), "subjectKeyIdentifier", withSubjectKeyId ? "hash" : "none");
    // Last, because the signature covers all the fields set above.
    X509_sign(ca.get(), key, EVP_sha256());
    return test::derOf(ca.get());
}

TEST(CertificateEncoding, IssuerIsTheCaSubjectOctetForOctetAndOpenSslChainsTheResult) {
    const Bytes caDer = openSslCaCertificate(testRsaKey(1), true);
    Result<ParsedCertificate> ca = parseCertificate(caDer);
    ASSERT_TRUE(ca) << ca.error().text();
    Result<Bytes> ruleName = test::nameDer({"Vornel"}, "Vornel CA");
    ASSERT_TRUE(ruleName);
    // If both names had the same octets, the test could not tell a copied subject from one encoded
    // anew by the name rule.
    ASSERT_NE(hexText(ca->rawSubject), hexText(*ruleName))
        << "the fixture must differ from the rule";

    CertificateTemplate t = minimalTemplate();
    t.serialNumber.reset(BN_new());
    BN_set_word(t.serialNumber.get(), 1658);
    t.commonName = "server";
    t.keyUsage =
        keyUsageMask(KeyUsageBit::digitalSignature) | keyUsageMask(KeyUsageBit::keyEncipherment);
    t.extKeyUsage = {ExtKeyUsage::clientAuth, ExtKeyUsage::serverAuth};
    t.hasBasicConstraints = true;
    t.authorityKeyId = Bytes(20, 0x01);  // overridden by the CA's identifier
    t.dnsNames = {"localhost"};
    // A minute back, so that the chain holds at once: time(2), which OpenSSL's
    // verifier asks, trails the clock read here by up to a clock tick.
    t.notBefore = Instant{currentTime().seconds - 60, 0};
    t.notAfter = Instant{currentTime().seconds + 3600, 0};
    auto subject = publicKeyOf(testRsaKey(2));
    // Key 1 belongs to the CA and signs; key 2 is the one certified.
    Result<Bytes> der = encodeCertificate(t, *ca, subject.view(), testRsaKey(1));
    ASSERT_TRUE(der) << der.error().text();

    EXPECT_EQ(hexText(tbsFields(*der).issuer.whole), hexText(ca->rawSubject));
    EXPECT_EQ(onlyExtension(*der, kAuthorityKeyIdOid).value,
              "30 16 80 14 " + hexText(ca->subjectKeyId));

    X509Ptr caCert = openSslCertificate(caDer);
    X509Ptr leaf = openSslCertificate(*der);
    ASSERT_TRUE(caCert && leaf);
    EXPECT_EQ(X509_verify(leaf.get(), testRsaKey(1)), 1);
    // OpenSSL's own test that the names and key identifiers of the two certificates match.
    EXPECT_EQ(X509_check_issued(caCert.get(), leaf.get()), X509_V_OK);
    X509StorePtr store(X509_STORE_new());
    // The store takes a reference of its own, so caCert still owns and releases the one held here.
    X509_STORE_add_cert(store.get(), caCert.get());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    // No intermediate certificates are passed: the chain must go straight from the leaf to the CA
    // in the store.
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr), 1);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

// An issuer without subject octets must still give a complete Name, 30 00, since writing nothing
// would leave the certificate without its issuer field. The empty name differs from the template's
// subject, so the issuer's key identifier is still the one used.
TEST(CertificateEncoding, ParsedIssuerWithoutSubjectOctetsIsTheEmptyName) {
    CertificateTemplate t = minimalTemplate();
    ParsedCertificate issuer;
    issuer.subjectKeyId = Bytes(20, 0xBB);
    auto key = publicKeyOf(testRsaKey(0));
    Result<Bytes> der = encodeCertificate(t, issuer, key.view(), testRsaKey(0));
    ASSERT_TRUE(der);
    EXPECT_EQ(hexText(tbsFields(*der).issuer.whole), "30 00");
    EXPECT_EQ(onlyExtension(*der, kAuthorityKeyIdOid).value,
              "30 16 80 14 " + hexText(Bytes(20, 0xBB)));
}

}  // namespace
}  // namespace kelvane
