// The server's DNS names: the host name, "localhost", then the SAN list lines.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// The DNS name list, and the lines to log about the SAN list file (the
// probe's error, then the SAN message; none, one or both), without logging
// them: for a caller that gathers the list ahead of the point where the run
// uses it and logs the lines there.
struct DnsNameList {
    std::vector<std::string> names;
    std::vector<std::string> messages;
};
DnsNameList readDNSNames(const std::string& inVornelSan, const std::string& hostname);

// readDNSNames, logging its lines at once. Logs at most one line about the
// SAN list file, after the probe's error if there is one; never fails. Callers
// rely on the name collectDNSNames.
std::vector<std::string> collectDNSNames(const std::string& inVornelSan,
                                         const std::string& hostname);

}  // namespace kelvane
