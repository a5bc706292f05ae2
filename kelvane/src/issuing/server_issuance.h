// The server certificate, issued under the CA read back from ca.crt and ca.key,
// written as vornel.crt and vornel.key.
#pragma once

#include <string>

#include "issuing/early_server_inputs.h"
#include "rsa/key_pair_search.h"

namespace kelvane {

// Prints the server banner, then writes vornel.crt and vornel.key. Any failure
// ends the run with one fatal line, after the step's own key material has been
// wiped. Callers rely on the names signCert, outCertDirectory and inVornelSan.
// The server key is the search's kServerKey, taken where it is needed; a
// failure of its search is reported there.
void signCert(const std::string& outCertDirectory, const std::string& inVornelSan,
              KeyPairSearch& keys);

// The same with the host name, the addresses and the DNS names (the SAN list
// read from early's path) taken from early, which may have gathered them
// while the CA key was searched; the SAN list's line is logged where
// collectDNSNames would log it.
void signCert(const std::string& outCertDirectory, KeyPairSearch& keys, EarlyServerInputs& early);

// The same with the server key generated on the calling thread.
void signCert(const std::string& outCertDirectory, const std::string& inVornelSan);

}  // namespace kelvane
