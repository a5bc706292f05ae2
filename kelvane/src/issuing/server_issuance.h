// The server certificate, issued under the CA read back from ca.crt and ca.key,
// written as vornel.crt and vornel.key.
#pragma once

#include <string>

namespace kelvane {

// Ends the run with a fatal line on any failure.
void signCert(const std::string& outCertDirectory, const std::string& inVornelSan);

}  // namespace kelvane
