// The run's certificate authority: a fresh key pair and its self-signed
// certificate, written as ca.crt and ca.key.
#pragma once

#include <string>

namespace kelvane {

// Ends the run with a fatal line on any failure.
void make_CA(const std::string& outCertDirectory);

}  // namespace kelvane
