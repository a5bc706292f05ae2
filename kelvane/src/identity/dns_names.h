// The server's DNS names: the host name, "localhost", then the SAN list lines.
#pragma once

#include <string>

#include "identity/line_list.h"

namespace kelvane {

// Logs at most one line about the SAN list file; never fails. Callers rely on
// the name collectDNSNames.
LineList collectDNSNames(const std::string& inVornelSan, const std::string& hostname);

}  // namespace kelvane
