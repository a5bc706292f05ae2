// Checks of a generated KeyPair: its invariants, and whether an OpenSSL key
// holds exactly its fields. Shared with the end-to-end tests, which check the
// keys a run writes.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "rsa/key_pair.h"

namespace kelvane::test {

// The invariants of one generated pair, checked with plain arithmetic: sizes,
// top bits, primality (by OpenSSL), p != q, n = pq, d and the CRT values.
void expectSoundKeyPair(const KeyPair& key);

// The same invariants of the RSA key an OpenSSL key holds, with its primes in
// the order stored; what names the key in failure messages.
void expectSoundKeyPair(EVP_PKEY* key, const std::string& what);

// Checks n, e, d, p, q, dP, dQ and qInv of key against pair, each by name.
void expectSameKeyFields(EVP_PKEY* key, const KeyPair& pair);

}  // namespace kelvane::test
