/*
 * Copies OpenSSL's own encoding of a certificate into a byte vector.
 */
#include "openssl_der.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

namespace kelvane::test {

std::vector<std::uint8_t> derOf(X509* certificate) {
    // Null makes i2d_X509 allocate the buffer, which OPENSSL_free then releases.
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    std::vector<std::uint8_t> der;
    if (length > 0) {
        der.assign(out, out + length);
    }
    OPENSSL_free(out);
    return der;
}

}  // namespace kelvane::test
