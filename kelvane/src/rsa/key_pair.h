// A two-prime RSA key pair with its CRT values (RFC 8017, section 3.2).
#pragma once

#include <openssl/bn.h>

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

// A fresh 2048-bit key pair; fails only when the random source fails.
Result<KeyPair> generateKeyPair();

// An OpenSSL private key holding every field of the pair, for signing (blinded,
// constant-time) and for OpenSSL's own checks.
Result<EvpPkeyPtr> toEvpPkey(const KeyPair& key);

}  // namespace kelvane
