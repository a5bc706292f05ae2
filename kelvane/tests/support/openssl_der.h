// The DER that OpenSSL itself writes for a certificate, for tests that compare
// it with ours or pick it apart.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/x509.h>

namespace kelvane::test {

// i2d_X509 of the certificate; empty when OpenSSL cannot write it.
std::vector<std::uint8_t> derOf(X509* certificate);

}  // namespace kelvane::test
