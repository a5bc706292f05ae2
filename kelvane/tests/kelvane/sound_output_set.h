// Whether the files a run leaves in its output directory form one sound set,
// as OpenSSL reads them.
#pragma once

#include <set>
#include <string>

namespace kelvane::test {

// Checks the named output files in out (by default all four), each of which
// must be there:
// - each file is one PEM block of its kind ("CERTIFICATE" or "RSA PRIVATE
//   KEY") and nothing else, which OpenSSL's PEM reader reads;
// - ca.crt verifies as its own trust anchor, and vornel.crt (which needs
//   ca.crt) verifies under it for a TLS server;
// - each key passes OpenSSL's key check, holds a 2048-bit pair with the
//   invariants of expectSoundKeyPair, and, with its certificate there, is the
//   private key of that certificate.
void expectSoundOutputSet(const std::string& out,
                          const std::set<std::string>& files = {"ca.crt", "ca.key", "vornel.crt",
                                                                "vornel.key"});

}  // namespace kelvane::test
