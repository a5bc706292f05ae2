// The key identifier of an RSA modulus: the SHA-1 digest of its magnitude as
// big-endian octets without leading zeros. (Not the RFC 5280 method, which
// hashes the whole subjectPublicKey bit string.) Fails only when OpenSSL cannot
// compute the digest, never with an identifier of zeros.
#pragma once

#include <openssl/bn.h>

#include "base/bytes.h"
#include "base/result.h"

namespace kelvane {

// Callers rely on the name bigIntHash.
Result<Bytes> bigIntHash(const BIGNUM* n);

}  // namespace kelvane
