// Reading the run's certificate authority back from ca.crt and ca.key.
#pragma once

#include <string>

#include "x509/key_pair_loader.h"
#include "x509/parsed_certificate.h"

namespace kelvane {

struct LoadedCA {
    LoadedKeyPair catls;   // the chain of ca.crt and the private key of ca.key
    ParsedCertificate ca;  // the first certificate of the chain
};

// Ends the run with "Error loading ca cert: ..." or "Error parsing ca cert: ..."
// when the files cannot be used.
LoadedCA loadCA(const std::string& outCertDirectory);

}  // namespace kelvane
