// Reading the run's certificate authority back from ca.crt and ca.key.
#pragma once

#include <string>

#include "base/result.h"
#include "x509/key_pair_loader.h"

namespace kelvane {

// The chain of ca.crt (its first certificate parsed, as the issuer) and the
// private key of ca.key, or the key-pair loader's error, which the caller
// reports as "Error loading ca cert: <error>". Callers rely on the name loadCA.
Result<LoadedKeyPair> loadCA(const std::string& outCertDirectory);

}  // namespace kelvane
