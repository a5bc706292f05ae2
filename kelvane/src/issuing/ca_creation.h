// The run's certificate authority: a fresh key pair and its self-signed
// certificate, written as ca.crt and ca.key.
#pragma once

#include <string>

namespace kelvane {

// Prints the CA banner, then writes ca.crt and ca.key. Any failure ends the run
// with one fatal line, after the key material of the step has been wiped. The
// name make_CA, with its one underscore, is part of the program's contract:
// callers and the log texts built around it rely on it.
void make_CA(const std::string& outCertDirectory);

}  // namespace kelvane
