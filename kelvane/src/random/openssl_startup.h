// Starting libcrypto for this program, before any other OpenSSL call: no
// configuration file is read (neither the system's openssl.cnf nor one named
// by OPENSSL_CONF), the default provider is loaded explicitly, and OpenSSL's
// generators are seeded from this program's random source.
#pragma once

#include "base/result.h"

namespace kelvane {

// Initialises libcrypto without reading a configuration file, once per
// process (later calls return the first call's outcome): all that its
// big-number arithmetic needs, and the first step of startOpenSsl. Anything
// that touches a provider or a generator (digests, keys, signatures, random
// numbers from OpenSSL) must wait for startOpenSsl.
Status initLibcrypto();

// Starts libcrypto as above (initLibcrypto first), once per process; later
// calls return the first call's outcome. The error carries OpenSSL's reason.
Status startOpenSsl();

}  // namespace kelvane
