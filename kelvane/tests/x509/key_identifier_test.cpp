#include "x509/key_identifier.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/log.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "child_process.h"
#include "hex_text.h"
#include "process.h"

namespace kelvane {
namespace {

using test::fromHex;

// The identifier, or no octets (and a failure of the test) for an error.
Bytes identifierOf(const BIGNUM* n) {
    Result<Bytes> identifier = bigIntHash(n);
    if (!identifier) {
        ADD_FAILURE() << identifier.error().text();
        return {};
    }
    return *identifier;
}

BnPtr fromOctets(std::initializer_list<std::uint8_t> octets) {
    const std::vector<std::uint8_t> bytes(octets);
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

TEST(BigIntHash, HashesTheMagnitudeWithoutLeadingZeros) {
    // SHA-1 of 01 00 01.
    EXPECT_EQ(identifierOf(fromOctets({0x01, 0x00, 0x01}).get()),
              fromHex("c42ac1c46f1d4e211c735cc7dfad4ff8391110e9"));
    // 00 00 01 02 is the number 0x0102: SHA-1 of 01 02, not of the four octets.
    EXPECT_EQ(identifierOf(fromOctets({0x00, 0x00, 0x01, 0x02}).get()),
              fromHex("0ca623e2855f2c75c842ad302fe820e41b4d197d"));
    // Zero has no octets at all: SHA-1 of the empty string.
    EXPECT_EQ(identifierOf(fromOctets({0x00}).get()),
              fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST(BigIntHash, HashesAllOfA2048BitModulus) {
    // 0x80 followed by 255 octets 0x5A: 256 octets, the first one at least 0x80.
    std::vector<std::uint8_t> modulus(256, 0x5A);
    modulus[0] = 0x80;
    BnPtr n(BN_bin2bn(modulus.data(), 256, nullptr));
    Bytes expected(20);
    unsigned int length = 0;
    ASSERT_EQ(
        EVP_Digest(modulus.data(), modulus.size(), expected.data(), &length, EVP_sha1(), nullptr),
        1);
    EXPECT_EQ(identifierOf(n.get()), expected);
}

// Where OpenSSL offers no SHA-1 (here: every fetch asks for a FIPS provider,
// which is not loaded), the identifier is an error, not 20 zero octets.
TEST(BigIntHash, AFailedDigestIsAnError) {
    test::ProcessResult result = test::runInChild([] {
        if (EVP_set_default_properties(nullptr, "fips=yes") != 1) {
            test::exitChild(2);
        }
        Result<Bytes> identifier = bigIntHash(fromOctets({0x01, 0x00, 0x01}).get());
        writeErr(identifier ? std::string("an identifier") : identifier.error().text());
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "x509: cannot compute the key identifier (SHA-1 of the modulus): unsupported");
}

}  // namespace
}  // namespace kelvane
