/*
 * Checks the DER bytes that encodePrivateKey produces for an RSA private key, from three sides:
 * OpenSSL's parser, OpenSSL's own encoder, and fixed octets worked out by hand. The fixture's
 * tests share one generated key pair, made before the first of them and only read afterwards, so
 * their order does not matter. The last test needs no generated key: it fills the fields with
 * small numbers so that the whole encoding can be written out.
 */
#include "rsa/private_key_encoding.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "key_fields.h"
#include "rsa/key_pair.h"

namespace kelvane {
namespace {

class EncodePrivateKey : public ::testing::Test {
  protected:
    // Runs once for the suite, so the cost of generating a key is paid once and not per test.
    static void SetUpTestSuite() {
        Result<KeyPair> made = generateKeyPair();
        ASSERT_TRUE(made) << made.error().text();
        key_ = new KeyPair(std::move(*made));
    }
    static void TearDownTestSuite() {
        delete key_;
        key_ = nullptr;
    }
    static KeyPair* key_;
};
KeyPair* EncodePrivateKey::key_ = nullptr;

TEST_F(EncodePrivateKey, OpenSslReadsBackTheSameKey) {
    SecretBytes der = encodePrivateKey(*key_);
    const unsigned char* cursor = der.data();
    EvpPkeyPtr parsed(
        d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_TRUE(parsed);
    // d2i_PrivateKey moves the cursor past what it consumed, so equality here shows that no octets
    // trail the key.
    EXPECT_EQ(cursor, der.data() + der.size());
    test::expectSameKeyFields(parsed.get(), *key_);
    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, parsed.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_private_check(check.get()), 1);
    EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
}

TEST_F(EncodePrivateKey, MatchesOpenSslsOwnPkcs1EncodingByteForByte) {
    Result<EvpPkeyPtr> pkey = toEvpPkey(*key_);
    ASSERT_TRUE(pkey);
    unsigned char* theirs = nullptr;
    const int length = i2d_PrivateKey(pkey->get(), &theirs);
    ASSERT_GT(length, 0);
    SecretBytes expected(theirs, theirs + length);
    // i2d_PrivateKey allocated this buffer because theirs was null, so it is freed here, and wiped
    // first because it holds the private key.
    OPENSSL_clear_free(theirs, static_cast<std::size_t>(length));
    EXPECT_EQ(encodePrivateKey(*key_), expected);
}

TEST_F(EncodePrivateKey, HasTheShapeOfRsaPrivateKey) {
    SecretBytes der = encodePrivateKey(*key_);
    // SEQUENCE with a two-octet long-form length, holding all the rest.
    ASSERT_GT(der.size(), 4u);
    EXPECT_EQ(der[0], 0x30);
    EXPECT_EQ(der[1], 0x82);
    // The length counts the content alone, without the four octets of tag and length before it.
    EXPECT_EQ(static_cast<std::size_t>(der[2] << 8 | der[3]), der.size() - 4);
    // version 0, then the modulus with one leading 00 and 256 magnitude octets,
    // then the public exponent 65537.
    const std::uint8_t head[] = {0x02, 0x01, 0x00, 0x02, 0x82, 0x01, 0x01, 0x00};
    ASSERT_TRUE(std::equal(std::begin(head), std::end(head), der.begin() + 4));
    // Four header octets and the eight of head put the modulus's first magnitude octet at index
    // 12. Its top bit is set, which is why the 00 before it is needed; the exponent follows at 12
    // + 256 = 268.
    EXPECT_GE(der[12], 0x80);
    const std::uint8_t exponent[] = {0x02, 0x03, 0x01, 0x00, 0x01};
    EXPECT_TRUE(std::equal(std::begin(exponent), std::end(exponent), der.begin() + 12 + 256));

    // Exactly nine INTEGERs, and nothing else.
    const unsigned char* cursor = der.data();
    // Parsed as a sequence of any types, so the count does not lean on OpenSSL's RSA template.
    STACK_OF(ASN1_TYPE)* items =
        d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(sk_ASN1_TYPE_num(items), 9);
    for (int i = 0; i < sk_ASN1_TYPE_num(items); ++i) {
        EXPECT_EQ(ASN1_TYPE_get(sk_ASN1_TYPE_value(items, i)), V_ASN1_INTEGER) << i;
    }
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
}

// Small hand-made values show the minimal INTEGER forms: no padding octet on a
// magnitude whose top bit is clear, one 00 octet when it is set, 02 01 00 for 0.
TEST(EncodePrivateKeyValues, IntegersAreMinimal) {
    auto word = [](BN_ULONG value) {
        BnPtr n(BN_new());
        BN_set_word(n.get(), value);
        return n;
    };
    // These numbers form no working RSA key; the encoder is expected to write each field as it
    // stands.
    KeyPair key;
    key.n = word(0x7F);
    key.e = word(65537);
    key.d = word(0x80);
    key.p = word(0xFFFF);
    key.q = word(0x0100);
    key.dP = word(0);
    key.dQ = word(1);
    key.qInv = word(0x8000);
    // The content is 3 + 3 + 5 + 4 + 5 + 4 + 3 + 3 + 5 = 35 octets, hence the short-form length
    // 0x23.
    const SecretBytes expected = {0x30, 0x23, 0x02, 0x01, 0x00, 0x02, 0x01, 0x7F, 0x02, 0x03,
                                  0x01, 0x00, 0x01, 0x02, 0x02, 0x00, 0x80, 0x02, 0x03, 0x00,
                                  0xFF, 0xFF, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02,
                                  0x01, 0x01, 0x02, 0x03, 0x00, 0x80, 0x00};
    EXPECT_EQ(encodePrivateKey(key), expected);
}

}  // namespace
}  // namespace kelvane
