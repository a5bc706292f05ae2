// The RSA public key that a certificate certifies: RSAPublicKey (RFC 8017,
// appendix A.1.1), the modulus n with the public exponent e.
#pragma once

#include <openssl/bn.h>

namespace kelvane {

// Borrowed from the key's owner.
struct RsaPublicKey {
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
};

}  // namespace kelvane
