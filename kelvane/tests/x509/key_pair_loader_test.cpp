#include "x509/key_pair_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/result.h"
#include "pem/pem_decoding.h"
#include "pem/pem_encoding.h"
#include "temp_dir.h"
#include "x509/parsed_certificate.h"

namespace kelvane {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::string fixture(const std::string& name) {
    std::string text = readFile(std::string(KELVANE_FIXTURES_DIR) + "/key_pair_loader/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// The certificate of a PEM text with the OID of its subject public key
// (rsaEncryption, 1.2.840.113549.1.1.1) turned into 1.2.840.113549.1.1.127,
// an algorithm that no parser knows.
std::string withUnknownKeyAlgorithm(const std::string& certificateText) {
    std::string_view rest = certificateText;
    std::optional<PemBlock> block = decodePem(rest);
    EXPECT_TRUE(block.has_value());
    if (!block) {
        return "";
    }
    Bytes der(block->der.begin(), block->der.end());
    const Bytes rsaEncryption = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    auto at = std::search(der.begin(), der.end(), rsaEncryption.begin(), rsaEncryption.end());
    EXPECT_NE(at, der.end());
    if (at != der.end()) {
        at[static_cast<std::ptrdiff_t>(rsaEncryption.size()) - 1] = 0x7F;
    }
    SecretString pem = encodePem("CERTIFICATE", der);
    return std::string(pem.begin(), pem.end());
}

const std::string kGarbageBlock = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

class KeyPairLoader : public ::testing::Test {
  protected:
    Result<LoadedKeyPair> load(const std::string& certificateText, const std::string& keyText) {
        writeFile(certificatePath(), certificateText);
        writeFile(keyPath(), keyText);
        return loadKeyPair(certificatePath(), keyPath());
    }
    std::string certificatePath() const { return dir_ / "ca.crt"; }
    std::string keyPath() const { return dir_ / "ca.key"; }

    TempDir dir_;
};

// One case per message of the loader, each with the smallest input that shows it.
TEST_F(KeyPairLoader, ReportsEachFailureWithItsMessage) {
    const std::string rsaCrt = fixture("rsa.crt");
    const std::string rsaKey = fixture("rsa.key");
    const std::string ecKey = fixture("ec.key");
    struct Case {
        const char* what;
        std::string certificate;
        std::string key;
        std::string error;
    } cases[] = {
        {"empty certificate file", "", rsaKey,
         "tls: failed to find any PEM data in certificate input"},
        {"no armour in the certificate file", "just some text\n", rsaKey,
         "tls: failed to find any PEM data in certificate input"},
        {"only a private key in the certificate file", rsaKey, rsaKey,
         "tls: failed to find certificate PEM data in certificate input, but did find a private "
         "key; PEM inputs may have been switched"},
        {"other block types in the certificate file",
         ecKey + "-----BEGIN X509 CRL-----\n-----END "
                 "X509 CRL-----\n",
         rsaKey,
         "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM "
         "blocks of the following types: [EC PARAMETERS EC PRIVATE KEY X509 CRL]"},
        {"empty key file", rsaCrt, "", "tls: failed to find any PEM data in key input"},
        {"a certificate in the key file", rsaCrt, rsaCrt,
         "tls: found a certificate rather than a key in the PEM for the private key"},
        {"other block types in the key file", rsaCrt,
         rsaCrt + "-----BEGIN PRIVATE KEYS-----\n-----END PRIVATE KEYS-----\n",
         "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
         "skipping PEM blocks of the following types: [CERTIFICATE PRIVATE KEYS]"},
        {"a PKCS#8 key of another algorithm", rsaCrt, fixture("ed25519.key"),
         "tls: found unknown private key type in PKCS#8 wrapping"},
        {"a key that does not parse", rsaCrt,
         "-----BEGIN RSA PRIVATE KEY-----\nMAMCAQA=\n-----END RSA PRIVATE KEY-----\n",
         "tls: failed to parse private key"},
        {"an EC key against an RSA certificate", rsaCrt, ecKey,
         "tls: private key type does not match public key type"},
        {"an RSA key against an EC certificate", fixture("ec.crt"), rsaKey,
         "tls: private key type does not match public key type"},
        {"the key of another CA", rsaCrt, fixture("other_rsa.key"),
         "tls: private key does not match public key"},
        {"an EC key of another certificate", fixture("ec.crt"), fixture("other_ec.key"),
         "tls: private key does not match public key"},
        {"a certificate key of another algorithm", fixture("ed25519.crt"), rsaKey,
         "tls: unknown public key algorithm"},
        {"a certificate key of an algorithm no parser knows", withUnknownKeyAlgorithm(rsaCrt),
         rsaKey, "tls: unknown public key algorithm"},
        {"such a certificate with a key that does not parse: the key is looked at first",
         withUnknownKeyAlgorithm(rsaCrt),
         "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
         "tls: failed to parse private key"},
        {"a second certificate whose key is given: only the first counts",
         rsaCrt + fixture("other_rsa.crt"), fixture("other_rsa.key"),
         "tls: private key does not match public key"},
        // The steps run in order: the certificate file's blocks come before the
        // key file's, and both before anything is parsed.
        {"no usable block in either file", "", "",
         "tls: failed to find any PEM data in certificate input"},
        {"an unparsable certificate and no key", kGarbageBlock, "",
         "tls: failed to find any PEM data in key input"},
    };
    for (const Case& c : cases) {
        Result<LoadedKeyPair> loaded = load(c.certificate, c.key);
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error().text(), c.error) << c.what;
    }
}

TEST_F(KeyPairLoader, ACertificateThatDoesNotParseGivesTheParsersError) {
    Result<LoadedKeyPair> loaded = load(kGarbageBlock, fixture("rsa.key"));
    ASSERT_FALSE(loaded);
    const std::uint8_t der[] = {0, 0, 0};
    Result<ParsedCertificate> parsed = parseCertificate(der);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(loaded.error().text(), parsed.error().text());
    EXPECT_FALSE(loaded.error().text().empty());
}

TEST_F(KeyPairLoader, UnreadableFilesGiveTheSystemsError) {
    writeFile(keyPath(), fixture("rsa.key"));
    Result<LoadedKeyPair> loaded = loadKeyPair(certificatePath(), keyPath());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), "open " + certificatePath() + ": no such file or directory");

    writeFile(certificatePath(), fixture("rsa.crt"));
    loaded = loadKeyPair(certificatePath(), dir_ / "missing.key");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(),
              "open " + (dir_ / "missing.key") + ": no such file or directory");

    loaded = loadKeyPair(dir_.path(), keyPath());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), "read " + dir_.path() + ": is a directory");
}

// The four accepted forms, each against its certificate; the chain holds every
// certificate of the file, in order, whatever else stands around them.
TEST_F(KeyPairLoader, AcceptsEachKeyFormAndKeepsTheWholeChain) {
    struct Case {
        const char* certificate;
        const char* key;
        const char* algorithm;
    } cases[] = {
        {"rsa.crt", "rsa.key", "RSA"},  // PKCS#1
        {"rsa.crt", "rsa_pkcs8.key", "RSA"},
        {"ec.crt", "ec.key", "EC"},  // SEC 1, after an EC PARAMETERS block
        {"ec.crt", "ec_pkcs8.key", "EC"},
    };
    for (const Case& c : cases) {
        Result<LoadedKeyPair> loaded = load(fixture(c.certificate), fixture(c.key));
        ASSERT_TRUE(loaded) << c.key << ": " << loaded.error().text();
        EXPECT_EQ(loaded->certificateChain.size(), 1u) << c.key;
        ASSERT_NE(loaded->privateKey, nullptr);
        EXPECT_TRUE(EVP_PKEY_is_a(loaded->privateKey.get(), c.algorithm)) << c.key;
    }
}

TEST_F(KeyPairLoader, UsesTheFirstOfTwoCertificatesAndLooksNoFurtherThanTheKey) {
    std::string certificates = "leading text\r\n" + fixture("rsa.crt") + "between\n" +
                               fixture("other_rsa.crt") + "trailing";
    // Blocks before the key are skipped; a broken block after it is not looked at.
    std::string key = fixture("ec.crt") + fixture("rsa.key") +
                      "-----BEGIN RSA PRIVATE KEY-----\nMAMCAQA=\n-----END RSA PRIVATE KEY-----\n";
    Result<LoadedKeyPair> loaded = load(certificates, key);
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_EQ(loaded->certificateChain.size(), 2u);

    Result<ParsedCertificate> first = parseCertificate(loaded->certificateChain[0]);
    Result<ParsedCertificate> second = parseCertificate(loaded->certificateChain[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(EVP_PKEY_eq(first->publicKey.get(), loaded->privateKey.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(second->publicKey.get(), loaded->privateKey.get()), 1);
    // The first certificate comes back parsed, as the issuer of what is signed.
    EXPECT_EQ(loaded->leaf.raw, loaded->certificateChain[0]);
    EXPECT_EQ(loaded->leaf.rawSubject, first->rawSubject);
    EXPECT_EQ(EVP_PKEY_eq(loaded->leaf.publicKey.get(), loaded->privateKey.get()), 1);
}

TEST_F(KeyPairLoader, ReadsCrLfFiles) {
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') {
                out.push_back('\r');
            }
            out.push_back(c);
        }
        return out;
    };
    Result<LoadedKeyPair> loaded = load(crlf(fixture("rsa.crt")), crlf(fixture("rsa.key")));
    EXPECT_TRUE(loaded) << loaded.error().text();
}

// A file is read to its end, not to the size that fstat gives: a FIFO says 0,
// and each file here holds more than the first read's 4,096 bytes, the
// certificate block and the key block both beyond that mark.
TEST_F(KeyPairLoader, ReadsAFifoToItsEndPastItsStatedSize) {
    std::string padding;
    for (int line = 0; line < 100; ++line) {
        padding += "explanatory text before the block, which RFC 7468 lets stand\n";
    }
    ASSERT_GT(padding.size(), 4096u);
    const std::string certificateText = padding + fixture("rsa.crt");
    const std::string keyText = padding + fixture("rsa.key");
    ASSERT_EQ(::mkfifo(certificatePath().c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(keyPath().c_str(), 0600), 0);
    // Each writer waits in open until the loader opens its FIFO, writes all
    // (less than a pipe holds) and closes, which the loader reads as the end.
    auto feed = [](const std::string& path, const std::string& text) {
        return std::thread([path, text] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::close(fd);
            }
        });
    };
    std::thread certificateWriter = feed(certificatePath(), certificateText);
    std::thread keyWriter = feed(keyPath(), keyText);
    Result<LoadedKeyPair> loaded = loadKeyPair(certificatePath(), keyPath());
    // A writer whose FIFO the loader never opened is let go.
    for (const std::string& path : {certificatePath(), keyPath()}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    certificateWriter.join();
    keyWriter.join();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->certificateChain.size(), 1u);
}

// The text ends where the file ends: an END line without its line feed still
// closes the block.
TEST_F(KeyPairLoader, ReadsFilesWithoutAFinalLineFeed) {
    std::string certificateText = fixture("rsa.crt");
    std::string keyText = fixture("rsa.key");
    ASSERT_EQ(certificateText.back(), '\n');
    ASSERT_EQ(keyText.back(), '\n');
    certificateText.pop_back();
    keyText.pop_back();
    Result<LoadedKeyPair> loaded = load(certificateText, keyText);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->certificateChain.size(), 1u);
}

}  // namespace
}  // namespace kelvane
