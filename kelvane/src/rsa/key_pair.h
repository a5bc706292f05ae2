// A two-prime RSA key pair with its CRT values (RFC 8017, section 3.2).
#pragma once

#include <openssl/bn.h>

#include <optional>

#include "base/openssl_handles.h"
#include "base/result.h"

namespace kelvane {

struct KeyPair {
    BnPtr n;     // modulus p*q, exactly 2048 bits
    BnPtr e;     // public exponent, 65537
    BnPtr d;     // e^-1 mod (p-1)(q-1)
    BnPtr p;     // first prime, as generated
    BnPtr q;     // second prime
    BnPtr dP;    // d mod (p-1)
    BnPtr dQ;    // d mod (q-1)
    BnPtr qInv;  // q^-1 mod p
};

inline constexpr int kModulusBits = 2048;

// A fresh 2048-bit key pair, on the calling thread: p, then q with 2048 minus
// the bits of p, then the rest, drawing both primes again whenever
// keyPairFromPrimes refuses them. Fails only when the random source or
// OpenSSL fails.
Result<KeyPair> generateKeyPair();

// The key pair of two primes of 1024 bits with their two top bits set, or
// nothing when the pair must be drawn again: p = q, n not of exactly 2048
// bits, or e = 65537 not invertible modulo (p-1)(q-1). The primes are wiped
// when they are refused.
Result<std::optional<KeyPair>> keyPairFromPrimes(BnPtr p, BnPtr q, BN_CTX* ctx);

// An OpenSSL private key holding every field of the pair, for signing (blinded,
// constant-time) and for OpenSSL's own checks.
Result<EvpPkeyPtr> toEvpPkey(const KeyPair& key);

}  // namespace kelvane
