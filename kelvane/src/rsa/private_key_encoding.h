// PKCS#1 RSAPrivateKey (RFC 8017, appendix A.1.2) in DER.
#pragma once

#include "base/bytes.h"
#include "rsa/key_pair.h"

namespace kelvane {

SecretBytes encodePrivateKey(const KeyPair& key);

}  // namespace kelvane
