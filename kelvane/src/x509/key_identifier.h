// The key identifier of an RSA modulus: the SHA-1 digest of its magnitude as
// big-endian octets without leading zeros. (Not the RFC 5280 method, which
// hashes the whole subjectPublicKey bit string.)
#pragma once

#include <openssl/bn.h>

#include "base/bytes.h"

namespace kelvane {

Bytes bigIntHash(const BIGNUM* n);

}  // namespace kelvane
