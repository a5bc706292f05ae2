/*
 * Turns two primes into a complete RSA key pair and turns a pair into an OpenSSL key.
 * generateKeyPair draws the primes and passes them to keyPairFromPrimes, which answers in three
 * ways: a pair, an empty optional when the primes do not suit, or an error. Only the empty
 * optional leads to another draw; an error ends the generation. toEvpPkey works apart from this
 * and only reads a finished pair.
 */
#include "rsa/key_pair.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/fermat_residue.h"
#include "rsa/prime_generation.h"

namespace kelvane {
namespace {

// The invertibility test below uses residueMod65537, so this value cannot change alone.
constexpr BN_ULONG kPublicExponent = 65537;

BnPtr newBn() {
    return BnPtr(BN_new());
}

Error openSslFailure() {
    return Error(takeArithmeticError());
}

}  // namespace

Result<std::optional<KeyPair>> keyPairFromPrimes(BnPtr p, BnPtr q, BN_CTX* ctx) {
    // With p = q, (p-1)(q-1) is not the totient of n and q has no inverse modulo p, so the last
    // BN_mod_inverse would report an error instead of asking for new primes.
    if (BN_cmp(p.get(), q.get()) == 0) {
        return std::optional<KeyPair>();
    }
    KeyPair key;
    key.n = newBn();
    key.e = newBn();
    key.d = newBn();
    key.dP = newBn();
    key.dQ = newBn();
    key.qInv = newBn();
    BnPtr pMinusOne = newBn();
    BnPtr qMinusOne = newBn();
    BnPtr phi = newBn();
    if (!key.n || !key.e || !key.d || !key.dP || !key.dQ || !key.qInv || !pMinusOne || !qMinusOne ||
        !phi || BN_set_word(key.e.get(), kPublicExponent) != 1) {
        return openSslFailure();
    }
    // The primes, the totient and the private values are secret: OpenSSL
    // takes the constant-time paths of BN_mod_inverse and BN_div for them.
    for (BIGNUM* secret : {p.get(), q.get(), key.d.get(), key.dP.get(), key.dQ.get(),
                           key.qInv.get(), pMinusOne.get(), qMinusOne.get(), phi.get()}) {
        // The flag stays with the BIGNUM, so numbers still without a value here carry it when they
        // become operands later. n and e are public and go without.
        BN_set_flags(secret, BN_FLG_CONSTTIME);
    }
    if (BN_mul(key.n.get(), p.get(), q.get(), ctx) != 1) {
        return openSslFailure();
    }
    // Two 1024-bit primes with both top bits set are each at least 1.5 * 2^1023, so n is at least
    // 1.125 * 2^2047 and has 2048 bits; other inputs may fall short.
    if (BN_num_bits(key.n.get()) != kModulusBits) {
        return std::optional<KeyPair>();
    }
    if (BN_sub(pMinusOne.get(), p.get(), BN_value_one()) != 1 ||
        BN_sub(qMinusOne.get(), q.get(), BN_value_one()) != 1 ||
        BN_mul(phi.get(), pMinusOne.get(), qMinusOne.get(), ctx) != 1) {
        return openSslFailure();
    }
    // e = 65537 is prime, so gcd(e, phi) = 1 exactly when phi mod 65537 != 0.
    const Result<std::uint32_t> rest = residueMod65537(phi.get(), kModulusBits / 8);
    if (!rest) {
        return rest.error();
    }
    // Zero means that 65537 divides p-1 or q-1. Caught here, it costs a new draw; BN_mod_inverse
    // would turn it into an error.
    if (*rest == 0) {
        return std::optional<KeyPair>();
    }
    // d = e^-1 mod phi, the least non-negative residue (Euler's totient, as
    // RFC 8017 section 3.2 permits, rather than the Carmichael function).
    if (BN_mod_inverse(key.d.get(), key.e.get(), phi.get(), ctx) == nullptr ||
        BN_mod(key.dP.get(), key.d.get(), pMinusOne.get(), ctx) != 1 ||
        BN_mod(key.dQ.get(), key.d.get(), qMinusOne.get(), ctx) != 1 ||
        BN_mod_inverse(key.qInv.get(), q.get(), p.get(), ctx) == nullptr) {
        return openSslFailure();
    }
    // Moved last, since the steps above read p and q; on an earlier return the parameters still
    // own them.
    key.p = std::move(p);
    key.q = std::move(q);
    return std::optional<KeyPair>(std::move(key));
}

Result<KeyPair> generateKeyPair() {
    BnCtxPtr ctx(BN_CTX_secure_new());
    if (!ctx) {
        return openSslFailure();
    }
    for (;;) {
        Result<BnPtr> p = generatePrime(kModulusBits / 2, ctx.get());
        if (!p) {
            return p.error();
        }
        // A p of 1024 bits leaves 2048 - 1024 = 1024 bits for q.
        Result<BnPtr> q = generatePrime(kModulusBits - BN_num_bits(p->get()), ctx.get());
        if (!q) {
            return q.error();
        }
        Result<std::optional<KeyPair>> key =
            keyPairFromPrimes(std::move(*p), std::move(*q), ctx.get());
        if (!key) {
            return key.error();
        }
        if (*key) {
            return std::move(**key);
        }
    }
}

Result<EvpPkeyPtr> toEvpPkey(const KeyPair& key) {
    // Each value goes to OpenSSL as native-endian octets in a buffer of ours
    // that is wiped when it goes, rather than through OSSL_PARAM_BLD, whose
    // ordinary allocations are freed without being cleared.
    struct Field {
        const char* name;
        const BIGNUM* value;
    };
    const std::array<Field, 8> fields{{
        {OSSL_PKEY_PARAM_RSA_N, key.n.get()},
        {OSSL_PKEY_PARAM_RSA_E, key.e.get()},
        {OSSL_PKEY_PARAM_RSA_D, key.d.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, key.p.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, key.q.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, key.dP.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, key.dQ.get()},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.qInv.get()},
    }};
    // Each OSSL_PARAM points into its buffer, so the buffers must stay alive and unresized until
    // EVP_PKEY_fromdata returns.
    std::array<SecretBytes, 8> buffers;
    std::array<OSSL_PARAM, 9> params{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].value == nullptr) {
            return Error("incomplete RSA key");
        }
        // For e = 65537, 3 bytes become 4, the spare one zero.
        buffers[i].resize(static_cast<std::size_t>(BN_num_bytes(fields[i].value)) + 1);
        if (BN_bn2nativepad(fields[i].value, buffers[i].data(),
                            static_cast<int>(buffers[i].size())) < 0) {
            return openSslFailure();
        }
        params[i] = OSSL_PARAM_construct_BN(fields[i].name, buffers[i].data(), buffers[i].size());
    }
    params[8] = OSSL_PARAM_construct_end();

    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.data()) != 1) {
        return openSslFailure();
    }
    return EvpPkeyPtr(made);
}

}  // namespace kelvane
