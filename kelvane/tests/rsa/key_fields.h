// Whether an OpenSSL key holds exactly the fields of a KeyPair.
#pragma once

#include <openssl/evp.h>

#include "rsa/key_pair.h"

namespace kelvane::test {

// Checks n, e, d, p, q, dP, dQ and qInv of key against pair, each by name.
void expectSameKeyFields(EVP_PKEY* key, const KeyPair& pair);

}  // namespace kelvane::test
