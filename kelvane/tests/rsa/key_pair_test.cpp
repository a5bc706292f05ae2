/*
 * Tests how a 2048-bit RSA key is completed from two primes, turned into an OpenSSL key, and
 * refused when the primes cannot serve. Keys come from generateKeyPair, or from keyPairFromPrimes
 * with primes drawn to a chosen remainder, which brings about a refusal on purpose. A refusal is a
 * successful Result holding an empty optional, so those tests check the Result first and the
 * optional after it.
 */
#include "rsa/key_pair.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <optional>
#include <utility>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "key_fields.h"

namespace kelvane {
namespace {

TEST(GenerateKeyPair, KeysHoldTheirInvariantsAndPassOpenSslChecks) {
    for (int i = 0; i < 4; ++i) {
        Result<KeyPair> key = generateKeyPair();
        ASSERT_TRUE(key) << key.error().text();
        test::expectSoundKeyPair(*key);

        Result<EvpPkeyPtr> pkey = toEvpPkey(*key);
        ASSERT_TRUE(pkey) << pkey.error().text();
        EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey->get(), nullptr));
        ASSERT_TRUE(check);
        // OpenSSL's own checks stand beside the plain arithmetic above: the private part, the
        // match of the two halves, then the key as a whole.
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
    // Different moduli could still share a prime, and their gcd would then reveal it.
    EXPECT_NE(BN_cmp(first->p.get(), second->p.get()), 0);
}

TEST(ToEvpPkey, CarriesEveryFieldUnchanged) {
    Result<KeyPair> key = generateKeyPair();
    ASSERT_TRUE(key);
    Result<EvpPkeyPtr> pkey = toEvpPkey(*key);
    ASSERT_TRUE(pkey);
    // A key with p and q swapped, and the CRT values to match, would be sound but fails here.
    test::expectSameKeyFields(pkey->get(), *key);
}

// A 1024-bit prime with its two top bits set and p = rem (mod add), by
// OpenSSL's own generator.
BnPtr primeWith(const BIGNUM* add, const BIGNUM* rem) {
    BnPtr prime(BN_new());
    for (;;) {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A 1024-bit
        // prime has bit 1023 set, so the loop need only draw again until bit 1022 is set too.
        EXPECT_EQ(BN_generate_prime_ex(prime.get(), 1024, 0, add, rem, nullptr), 1);
        if (BN_is_bit_set(prime.get(), 1022)) {
            return prime;
        }
    }
}

BnPtr word(BN_ULONG value) {
    BnPtr n(BN_new());
    BN_set_word(n.get(), value);
    return n;
}

TEST(KeyPairFromPrimes, CompletesTwoDistinctPrimesAndRefusesWhatMustBeDrawnAgain) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr two = word(2), one = word(1);
    // Remainder 1 modulo 2 asks for no more than an odd prime.
    BnPtr p = primeWith(two.get(), one.get());
    BnPtr q = primeWith(two.get(), one.get());
    Result<std::optional<KeyPair>> pair =
        keyPairFromPrimes(BnPtr(BN_dup(p.get())), BnPtr(BN_dup(q.get())), ctx.get());
    ASSERT_TRUE(pair) << pair.error().text();
    ASSERT_TRUE(pair->has_value());
    test::expectSoundKeyPair(**pair);
    EXPECT_EQ(BN_cmp((*pair)->p.get(), p.get()), 0) << "p stays first";
    EXPECT_EQ(BN_cmp((*pair)->q.get(), q.get()), 0);

    // p = q.
    pair = keyPairFromPrimes(BnPtr(BN_dup(p.get())), BnPtr(BN_dup(p.get())), ctx.get());
    ASSERT_TRUE(pair);
    EXPECT_FALSE(pair->has_value());

    // 65537 divides p - 1, or q - 1, so e has no inverse modulo phi.
    BnPtr step = word(2 * 65537);
    // The factor 2 in the step keeps p odd: p = 1 mod 131074 makes p - 1 a multiple of both 2 and
    // 65537.
    BnPtr sharing = primeWith(step.get(), one.get());
    pair = keyPairFromPrimes(BnPtr(BN_dup(sharing.get())), BnPtr(BN_dup(q.get())), ctx.get());
    ASSERT_TRUE(pair);
    EXPECT_FALSE(pair->has_value());
    pair = keyPairFromPrimes(BnPtr(BN_dup(p.get())), BnPtr(BN_dup(sharing.get())), ctx.get());
    ASSERT_TRUE(pair);
    EXPECT_FALSE(pair->has_value());
    // 65537 dividing p + 1 is no obstacle.
    BnPtr minusOne = word(2 * 65537 - 1);
    // Here p = 131073 mod 131074, so p - 1 leaves 131072 - 65537 = 65535 modulo 65537, not 0, and
    // e keeps its inverse.
    BnPtr other = primeWith(step.get(), minusOne.get());
    pair = keyPairFromPrimes(std::move(other), BnPtr(BN_dup(q.get())), ctx.get());
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->has_value());
}

}  // namespace
}  // namespace kelvane
