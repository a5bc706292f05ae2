// The server certificate, issued under the CA read back from ca.crt and ca.key,
// written as vornel.crt and vornel.key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "rsa/key_pair_search.h"

namespace kelvane {

// Prints the server banner, then writes vornel.crt and vornel.key. Any failure
// ends the run with one fatal line, after the step's own key material has been
// wiped. Callers rely on the names signCert, outCertDirectory and inVornelSan.
// The server key is the search's kServerKey, taken where it is needed; a
// failure of its search is reported there. listedIps, when given, are the
// interfaces' addresses as collectIPAddresses() gave them earlier in the run
// (while the CA key was searched), taken in place of listing them here.
void signCert(const std::string& outCertDirectory, const std::string& inVornelSan,
              KeyPairSearch& keys, std::optional<std::vector<Bytes>> listedIps);

// The same with the server key generated on the calling thread, and the
// addresses listed here.
void signCert(const std::string& outCertDirectory, const std::string& inVornelSan);

}  // namespace kelvane
