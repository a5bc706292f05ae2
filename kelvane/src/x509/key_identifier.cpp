/*
 * Hashes the modulus octets with SHA-1 in one call, so equal moduli get equal 20-octet
 * identifiers.
 */
#include "x509/key_identifier.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/result.h"

namespace kelvane {

Result<Bytes> bigIntHash(const BIGNUM* n) {
    // The magnitude, big-endian, without leading zero octets: BN_bn2bin's form.
    Bytes magnitude(static_cast<std::size_t>(BN_num_bytes(n)));
    // BN_bn2bin takes no buffer size and writes BN_num_bytes(n) octets, so the buffer must be
    // sized from that same call beforehand.
    BN_bn2bin(n, magnitude.data());
    Bytes digest(20);
    unsigned int length = 0;
    if (EVP_Digest(magnitude.data(), magnitude.size(), digest.data(), &length, EVP_sha1(),
                   nullptr) != 1 ||
        length != digest.size()) {
        return Error("x509: cannot compute the key identifier (SHA-1 of the modulus): " +
                     takeOpenSslError());
    }
    return digest;
}

}  // namespace kelvane
