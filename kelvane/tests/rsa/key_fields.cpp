/*
 * Checks an RSA key against the equations that tie its numbers together, and compares an OpenSSL
 * key with a KeyPair number by number. An EVP_PKEY is first read into a KeyPair through kFields
 * and then given to the KeyPair check, so both forms meet the same conditions. A failed ASSERT
 * leaves just the function it stands in, so the caller keeps running.
 */
#include "key_fields.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include "base/openssl_handles.h"
#include "rsa/key_pair.h"

namespace kelvane::test {
namespace {

BnPtr bn() {
    return BnPtr(BN_new());
}

// A pointer to one of the numbers of a KeyPair.
using KeyPairNumber = BnPtr KeyPair::*;

// Each field of a KeyPair with the name OpenSSL gives its RSA parameter.
struct NamedField {
    const char* name;
    KeyPairNumber field;
};
// The order of the primes matters: the coefficient is the inverse of the second factor modulo the
// first, so p and q cannot be swapped here alone.
constexpr NamedField kFields[] = {
    {"n", &KeyPair::n},
    {"e", &KeyPair::e},
    {"d", &KeyPair::d},
    {"rsa-factor1", &KeyPair::p},
    {"rsa-factor2", &KeyPair::q},
    {"rsa-exponent1", &KeyPair::dP},
    {"rsa-exponent2", &KeyPair::dQ},
    {"rsa-coefficient1", &KeyPair::qInv},
};

}  // namespace

void expectSoundKeyPair(const KeyPair& key) {
    BnCtxPtr ctx(BN_CTX_new());
    ASSERT_EQ(BN_num_bits(key.n.get()), 2048);
    EXPECT_TRUE(BN_is_word(key.e.get(), 65537));
    for (const BIGNUM* prime : {key.p.get(), key.q.get()}) {
        EXPECT_EQ(BN_num_bits(prime), 1024);
        // With both top bits set each prime is at least 3 * 2^1022, so n is at least 9 * 2^2044,
        // above 2^2047, and has its full 2048 bits.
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
    // A d reduced modulo lcm(p - 1, q - 1) would also decrypt, but in general it fails this check.
    ASSERT_EQ(BN_mod_mul(ed.get(), key.e.get(), key.d.get(), phi.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(ed.get()));
    EXPECT_FALSE(BN_is_zero(key.d.get()));
    // The congruence alone would accept d + phi as well; the bound leaves one possible d.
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

void expectSoundKeyPair(EVP_PKEY* key, const std::string& what) {
    SCOPED_TRACE(what);
    KeyPair pair;
    for (const auto& [name, field] : kFields) {
        // Null on entry makes OpenSSL allocate the number, which the BnPtr then owns and frees. If
        // a parameter is missing, the ASSERT returns before the half-filled pair is checked.
        BIGNUM* value = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key, name, &value), 1) << name;
        pair.*field = BnPtr(value);
    }
    expectSoundKeyPair(pair);
}

void expectSameKeyFields(EVP_PKEY* key, const KeyPair& pair) {
    for (const auto& [name, field] : kFields) {
        BIGNUM* got = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key, name, &got), 1) << name;
        BnPtr owned(got);
        EXPECT_EQ(BN_cmp(owned.get(), (pair.*field).get()), 0) << name;
    }
}

}  // namespace kelvane::test
