// The run's certificate authority: a fresh key pair and its self-signed
// certificate, written as ca.crt and ca.key.
#pragma once

#include <cstddef>
#include <string>

#include "rsa/key_pair_search.h"

namespace kelvane {

// The run's two key pairs, searched together by one KeyPairSearch: make_CA
// starts the search after its banner unless its caller already has, and takes
// the CA's key; the server's is searched meanwhile and waits for signCert to
// take it.
inline constexpr std::size_t kCaKey = 0;
inline constexpr std::size_t kServerKey = 1;
inline constexpr std::size_t kRunKeyCount = 2;

// Prints the CA banner, then writes ca.crt and ca.key. Any failure ends the run
// with one fatal line, after the step's own key material has been wiped (the
// server's key, still in the search, ends with the process, which is not
// dumpable). Callers rely on the name make_CA, with its one underscore.
void make_CA(const std::string& outCertDirectory, KeyPairSearch& keys);

// The same with the CA's key generated on the calling thread.
void make_CA(const std::string& outCertDirectory);

}  // namespace kelvane
