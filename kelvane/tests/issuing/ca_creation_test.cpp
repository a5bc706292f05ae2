#include "issuing/ca_creation.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/openssl_handles.h"
#include "certificate_test_support.h"
#include "child_process.h"
#include "ci.h"
#include "der_walk.h"
#include "getrandom_denial.h"
#include "hex_text.h"
#include "local_time_zone.h"
#include "openssl_der.h"
#include "openssl_test_handles.h"
#include "process.h"
#include "temp_dir.h"
#include "utc_seconds.h"
#include "x509/certificate_handle.h"

namespace kelvane {
namespace {

using test::derOf;
using test::hexText;
using test::maskTimestamps;
using test::pathExists;
using test::permissionBits;
using test::ProcessResult;
using test::readFile;
using test::runInChild;
using test::TempDir;

const char* const kBanner = "-------- Creating CA Cert --------\n";
// O=Vornel, CN=Vornel CA, both PrintableString.
const char* const kCaName =
    "30 25 31 0F 30 0D 06 03 55 04 0A 13 06 56 6F 72 6E 65 6C 31 12 30 10 06 03 55 04 03 13 09 "
    "56 6F 72 6E 65 6C 20 43 41";

X509Ptr readCertificate(const std::string& path) {
    const std::string pem = readFile(path);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

EvpPkeyPtr readPrivateKey(const std::string& path) {
    const std::string pem = readFile(path);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The clock for the child: the first reading, then the second.
Instant clockReadings[2];
int clockCalls = 0;
Instant fixedClock() {
    return clockReadings[clockCalls++ < 1 ? 0 : 1];
}

ProcessResult makeCaInChild(const std::string& directory, bool fixClock = false) {
    return runInChild([&] {
        ::umask(022);
        if (fixClock) {
            setClockSourceForTesting(fixedClock);
        }
        make_CA(directory);
    });
}

TEST(CaCreation, PrintsTheBannerLogsBothFilesAndWritesThemWithTheirModes) {
    TempDir dir;
    ProcessResult result = makeCaInChild(dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(maskTimestamps(result.err), "TS ca.crt created at " + (dir / "ca.crt") +
                                              "\nTS ca.key created at " + (dir / "ca.key") + "\n");
    EXPECT_EQ(permissionBits(dir / "ca.crt"), 0644u);
    EXPECT_EQ(permissionBits(dir / "ca.key"), 0600u);
    EXPECT_THAT(readFile(dir / "ca.crt"), ::testing::StartsWith("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_THAT(readFile(dir / "ca.key"),
                ::testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
}

// The certificate as OpenSSL reads it, with the clock fixed on a 29 February
// in a zone one hour ahead of UTC.
TEST(CaCreation, WritesTheSelfSignedCaCertificateOfTheProfileWithItsKey) {
    test::LocalTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2028-02-29 09:59:59.9 and 10:00:00.1 local (CET).
    clockReadings[0] = Instant{utcSeconds(2028, 2, 29, 8, 59, 59), 900000000};
    clockReadings[1] = Instant{utcSeconds(2028, 2, 29, 9, 0, 0), 100000000};
    TempDir dir;
    ProcessResult result = makeCaInChild(dir.path(), true);
    ASSERT_EQ(result.status, 0) << result.err;

    X509Ptr ca = readCertificate(dir / "ca.crt");
    ASSERT_TRUE(ca) << "ca.crt is not a PEM certificate";
    const Bytes der = derOf(ca.get());
    const auto fields = test::tbsFields(der);

    EXPECT_EQ(X509_get_version(ca.get()), X509_VERSION_3);
    EXPECT_EQ(hexText(fields.serialNumber.whole), "02 02 06 75");  // 1653
    EXPECT_EQ(hexText(fields.subject.whole), kCaName);
    EXPECT_EQ(hexText(fields.issuer.whole), kCaName);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca.get()), X509_get_issuer_name(ca.get())), 0);
    // notBefore is the first reading; notAfter the second, two years on: 29
    // February 2030 does not exist, so 1 March 10:00:00 CET.
    const auto times = test::derElements(fields.validity.content);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(hexText(times[0].whole), "17 0D " + hexText(Bytes{'2', '8', '0', '2', '2', '9', '0',
                                                                '8', '5', '9', '5', '9', 'Z'}));
    EXPECT_EQ(hexText(times[1].whole), "17 0D " + hexText(Bytes{'3', '0', '0', '3', '0', '1', '0',
                                                                '9', '0', '0', '0', '0', 'Z'}));

    // The key: RSA-2048, e = 65537; the key identifier is SHA-1 of the 256
    // modulus octets.
    EVP_PKEY* publicKey = X509_get0_pubkey(ca.get());
    ASSERT_NE(publicKey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 2048);
    auto key = test::publicKeyOf(publicKey);
    EXPECT_TRUE(BN_is_word(key.e.get(), 65537));
    Bytes modulus(256);
    ASSERT_EQ(BN_bn2binpad(key.n.get(), modulus.data(), 256), 256);
    unsigned char digest[20];
    unsigned int digestLength = 0;
    EVP_Digest(modulus.data(), modulus.size(), digest, &digestLength, EVP_sha1(), nullptr);
    const std::string keyId = hexText(Bytes(digest, digest + digestLength));

    // Exactly four extensions, in this order.
    ASSERT_EQ(fields.extensions.size(), 4u);
    const test::ExtensionParts expected[] = {
        {"06 03 55 1D 0F", true, "03 02 01 06"},
        {"06 03 55 1D 13", true, "30 03 01 01 FF"},
        {"06 03 55 1D 0E", false, "04 14 " + keyId},
        {"06 03 55 1D 23", false, "30 16 80 14 " + keyId},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto parts = test::extensionParts(fields.extensions[i]);
        EXPECT_EQ(parts.oid, expected[i].oid) << i;
        EXPECT_EQ(parts.critical, expected[i].critical) << i;
        EXPECT_EQ(parts.value, expected[i].value) << i;
    }
    EXPECT_EQ(X509_get_extension_flags(ca.get()) & EXFLAG_INVALID, 0u);
    EXPECT_EQ(X509_get_extended_key_usage(ca.get()), UINT32_MAX) << "no extKeyUsage";
    EXPECT_EQ(X509_check_ca(ca.get()), 1);

    // Self-signed, and a trust anchor for OpenSSL's chain verification at a
    // moment inside the validity.
    EXPECT_EQ(X509_verify(ca.get(), publicKey), 1);
    EXPECT_EQ(X509_check_issued(ca.get(), ca.get()), X509_V_OK);
    X509StorePtr store(X509_STORE_new());
    ASSERT_EQ(X509_STORE_add_cert(store.get(), ca.get()), 1);
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), ca.get(), nullptr), 1);
    X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(params, static_cast<time_t>(utcSeconds(2029, 1, 1, 0, 0, 0)));
    X509_VERIFY_PARAM_set_flags(params, X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));

    // ca.key is the private key of the certificate.
    EvpPkeyPtr privateKey = readPrivateKey(dir / "ca.key");
    ASSERT_TRUE(privateKey) << "ca.key is not a PEM private key";
    EXPECT_EQ(X509_check_private_key(ca.get(), privateKey.get()), 1);
}

TEST(CaCreation, TwoRunsGiveTheSameNamesAndSerialAndDifferentKeys) {
    TempDir first, second;
    ASSERT_EQ(makeCaInChild(first.path()).status, 0);
    ASSERT_EQ(makeCaInChild(second.path()).status, 0);
    X509Ptr a = readCertificate(first / "ca.crt");
    X509Ptr b = readCertificate(second / "ca.crt");
    ASSERT_TRUE(a && b);
    const Bytes derA = derOf(a.get());
    const Bytes derB = derOf(b.get());
    const auto fieldsA = test::tbsFields(derA);
    const auto fieldsB = test::tbsFields(derB);
    EXPECT_EQ(hexText(fieldsA.serialNumber.whole), hexText(fieldsB.serialNumber.whole));
    EXPECT_EQ(hexText(fieldsA.subject.whole), hexText(fieldsB.subject.whole));
    EXPECT_EQ(hexText(fieldsA.issuer.whole), hexText(fieldsB.issuer.whole));
    EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(a.get()), X509_get0_pubkey(b.get())), 1);
    const ASN1_OCTET_STRING* keyIdA = X509_get0_subject_key_id(a.get());
    const ASN1_OCTET_STRING* keyIdB = X509_get0_subject_key_id(b.get());
    ASSERT_TRUE(keyIdA && keyIdB);
    EXPECT_NE(ASN1_OCTET_STRING_cmp(keyIdA, keyIdB), 0);
    EXPECT_NE(readFile(first / "ca.key"), readFile(second / "ca.key"));
}

TEST(CaCreation, ADirectoryInPlaceOfCaCrtIsFatalBeforeAnyFileIsWritten) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "ca.crt").c_str(), 0755), 0);
    ProcessResult result = makeCaInChild(dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(maskTimestamps(result.err),
              "TS Create ca.crt failed: open " + (dir / "ca.crt") + ": is a directory\n");
    EXPECT_FALSE(pathExists(dir / "ca.key"));
}

TEST(CaCreation, ADirectoryInPlaceOfCaKeyIsFatalAfterCaCrtIsWritten) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "ca.key").c_str(), 0755), 0);
    ProcessResult result = makeCaInChild(dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(maskTimestamps(result.err), "TS ca.crt created at " + (dir / "ca.crt") +
                                              "\nTS Create ca.key failed: open " +
                                              (dir / "ca.key") + ": is a directory\n");
    X509Ptr ca = readCertificate(dir / "ca.crt");
    ASSERT_TRUE(ca) << "ca.crt holds the new certificate";
    EXPECT_EQ(X509_verify(ca.get(), X509_get0_pubkey(ca.get())), 1);
}

// The clock reading beyond the year 9999 makes the encoding fail.
TEST(CaCreation, AnEncodingFailureIsFatalAndTouchesNoFile) {
    test::LocalTimeZone zone("UTC0");
    clockReadings[0] = Instant{utcSeconds(10000, 1, 1, 0, 0, 0), 0};
    clockReadings[1] = clockReadings[0];
    TempDir dir;
    ProcessResult result = makeCaInChild(dir.path(), true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(maskTimestamps(result.err),
              "TS Create ca failed: asn1: structure error: cannot represent time as "
              "GeneralizedTime\n");
    EXPECT_FALSE(pathExists(dir / "ca.crt"));
    EXPECT_FALSE(pathExists(dir / "ca.key"));
}

// Without getrandom and with no /dev/urandom (an empty /dev in a private mount
// namespace), the key cannot be generated.
TEST(CaCreation, AKeyGenerationFailureIsFatalAndTouchesNoFile) {
    constexpr int kNoNamespace = 77;
    TempDir dir;
    ProcessResult result = runInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/dev", "tmpfs", 0, nullptr) != 0 || !test::denyGetrandom()) {
            test::exitChild(kNoNamespace);
        }
        make_CA(dir.path());
    });
    if (result.status == kNoNamespace) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace and a seccomp filter (root)");
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(maskTimestamps(result.err),
              "TS Generate ca key failed: open /dev/urandom: no such file or directory\n");
    EXPECT_FALSE(pathExists(dir / "ca.crt"));
    EXPECT_FALSE(pathExists(dir / "ca.key"));
}

}  // namespace
}  // namespace kelvane
