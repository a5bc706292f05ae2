#include "rsa/key_pair.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "base/openssl_handles.h"
#include "key_fields.h"

namespace kelvane {
namespace {

BnPtr bn() {
    return BnPtr(BN_new());
}

// The invariants of one generated pair, checked with plain arithmetic.
void expectSoundKeyPair(const KeyPair& key) {
    BnCtxPtr ctx(BN_CTX_new());
    ASSERT_EQ(BN_num_bits(key.n.get()), 2048);
    EXPECT_TRUE(BN_is_word(key.e.get(), 65537));
    for (const BIGNUM* prime : {key.p.get(), key.q.get()}) {
        EXPECT_EQ(BN_num_bits(prime), 1024);
        EXPECT_TRUE(BN_is_bit_set(prime, 1023));
        EXPECT_TRUE(BN_is_bit_set(prime, 1022));
        EXPECT_EQ(BN_check_prime(prime, ctx.get(), nullptr), 1);
    }
    EXPECT_NE(BN_cmp(key.p.get(), key.q.get()), 0);

    BnPtr product = bn();
    ASSERT_EQ(BN_mul(product.get(), key.p.get(), key.q.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(product.get(), key.n.get()), 0);

    BnPtr pMinusOne(BN_dup(key.p.get())), qMinusOne(BN_dup(key.q.get())), phi = bn();
    ASSERT_EQ(BN_sub_word(pMinusOne.get(), 1), 1);
    ASSERT_EQ(BN_sub_word(qMinusOne.get(), 1), 1);
    ASSERT_EQ(BN_mul(phi.get(), pMinusOne.get(), qMinusOne.get(), ctx.get()), 1);
    // e*d = 1 mod phi with 0 < d < phi: the inverse modulo Euler's totient.
    BnPtr ed = bn();
    ASSERT_EQ(BN_mod_mul(ed.get(), key.e.get(), key.d.get(), phi.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(ed.get()));
    EXPECT_FALSE(BN_is_zero(key.d.get()));
    EXPECT_LT(BN_cmp(key.d.get(), phi.get()), 0);

    BnPtr expected = bn();
    ASSERT_EQ(BN_mod(expected.get(), key.d.get(), pMinusOne.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(expected.get(), key.dP.get()), 0);
    ASSERT_EQ(BN_mod(expected.get(), key.d.get(), qMinusOne.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(expected.get(), key.dQ.get()), 0);
    // qInv * q = 1 mod p, with the primes in the order generated.
    ASSERT_EQ(BN_mod_mul(expected.get(), key.qInv.get(), key.q.get(), key.p.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(expected.get()));
    EXPECT_LT(BN_cmp(key.qInv.get(), key.p.get()), 0);
}

TEST(GenerateKeyPair, KeysHoldTheirInvariantsAndPassOpenSslChecks) {
    for (int i = 0; i < 4; ++i) {
        Result<KeyPair> key = generateKeyPair();
        ASSERT_TRUE(key) << key.error().text();
        expectSoundKeyPair(*key);

        Result<EvpPkeyPtr> pkey = toEvpPkey(*key);
        ASSERT_TRUE(pkey) << pkey.error().text();
        EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey->get(), nullptr));
        ASSERT_TRUE(check);
        EXPECT_EQ(EVP_PKEY_private_check(check.get()), 1);
        EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
        EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
        EXPECT_EQ(EVP_PKEY_get_bits(pkey->get()), 2048);
    }
}

TEST(GenerateKeyPair, EveryKeyIsFresh) {
    Result<KeyPair> first = generateKeyPair();
    Result<KeyPair> second = generateKeyPair();
    ASSERT_TRUE(first && second);
    EXPECT_NE(BN_cmp(first->n.get(), second->n.get()), 0);
    EXPECT_NE(BN_cmp(first->p.get(), second->p.get()), 0);
}

TEST(ToEvpPkey, CarriesEveryFieldUnchanged) {
    Result<KeyPair> key = generateKeyPair();
    ASSERT_TRUE(key);
    Result<EvpPkeyPtr> pkey = toEvpPkey(*key);
    ASSERT_TRUE(pkey);
    test::expectSameKeyFields(pkey->get(), *key);
}

}  // namespace
}  // namespace kelvane
