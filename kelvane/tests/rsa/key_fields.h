// Checks of a generated KeyPair: its invariants, and whether an OpenSSL key
// holds exactly its fields.
#pragma once

#include <openssl/evp.h>

#include "rsa/key_pair.h"

namespace kelvane::test {

// The invariants of one generated pair, checked with plain arithmetic: sizes,
// top bits, primality (by OpenSSL), p != q, n = pq, d and the CRT values.
void expectSoundKeyPair(const KeyPair& key);

// Checks n, e, d, p, q, dP, dQ and qInv of key against pair, each by name.
void expectSameKeyFields(EVP_PKEY* key, const KeyPair& pair);

}  // namespace kelvane::test
