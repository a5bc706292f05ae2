// Loading a certificate chain and its private key from two PEM files, and
// checking that the key belongs to the first certificate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "x509/parsed_certificate.h"

namespace kelvane {

struct LoadedKeyPair {
    std::vector<Bytes> certificateChain;  // the DER of every "CERTIFICATE" block, in file order
    ParsedCertificate leaf;               // the first certificate of the chain, parsed
    EvpPkeyPtr privateKey;                // an RSA or EC private key matching the first certificate
};

// Reads both files whole. The certificate file's "CERTIFICATE" blocks form the
// chain (other blocks are skipped); the key file's first block whose type is
// "PRIVATE KEY" or ends in " PRIVATE KEY" holds the key, as PKCS#1 RSAPrivateKey
// (RFC 8017), PKCS#8 PrivateKeyInfo (RFC 5208/5958) holding an RSA or EC key, or
// SEC 1 ECPrivateKey (RFC 5915), tried in that order. Errors read "open <path>:
// <reason>" for an unreadable file, otherwise "tls: ..." or the certificate
// parser's error.
Result<LoadedKeyPair> loadKeyPair(const std::string& certificatePath, const std::string& keyPath);

// The same steps on the two files' contents, once read.
Result<LoadedKeyPair> parseKeyPair(std::string_view certificateText, std::string_view keyText);

}  // namespace kelvane
