// The text of OpenSSL's latest failure, for the error a routine returns.
#pragma once

#include <string>

namespace kelvane {

// Empties OpenSSL's error queue of this thread and returns the reason text of
// its earliest entry ("unknown error" when it held none).
std::string takeOpenSslError();

}  // namespace kelvane
