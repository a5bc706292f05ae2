// OpenSSL's first use of what issuing a certificate needs, done ahead.
#pragma once

namespace kelvane {

// Fetches into OpenSSL's caches the SHA-1 and SHA-256 digests, the RSA key
// management and signature, the decoders of a PKCS#1 private key and of a
// SubjectPublicKeyInfo: what the first key identifier, key import, signature
// and reading back of a certificate and its key would otherwise fetch on the
// way. Uses only public values, touches no state of the run and reports
// nothing: whatever fails here is simply fetched where it is used.
void warmUpOpenSsl();

}  // namespace kelvane
