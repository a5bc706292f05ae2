// Starting libcrypto for this program, before any other OpenSSL call: no
// configuration file is read (neither the system's openssl.cnf nor one named
// by OPENSSL_CONF), the default provider is loaded explicitly, and OpenSSL's
// generators are seeded from this program's random source.
#pragma once

#include "base/result.h"

namespace kelvane {

// Starts libcrypto as above, once per process; later calls return the first
// call's outcome. The error carries OpenSSL's reason.
Status startOpenSsl();

}  // namespace kelvane
