// The subjectAltName entries of a certificate file, as a test compares them.
#pragma once

#include <string>
#include <vector>

namespace kelvane::test {

// The subjectAltName of the PEM certificate in path, in order: "DNS:<name>"
// for each dNSName and "IP:<hex octets>" for each iPAddress (as hexText
// writes them). Empty when the file holds no certificate or it has none.
std::vector<std::string> subjectAltNamesOf(const std::string& path);

// The dNSName entries alone, without their "DNS:".
std::vector<std::string> dnsNamesOf(const std::string& path);

}  // namespace kelvane::test
