// The text of OpenSSL's latest failure, for the error a routine returns.
#pragma once

#include <string>

namespace kelvane {

// Empties OpenSSL's error queue of this thread and returns the reason text of
// its earliest entry ("unknown error" when it held none). Where that entry was
// raised by raiseOpenSslError, its text follows, after ": " ("error retrieving
// entropy: read /dev/urandom: unexpected end of file"). The data that OpenSSL
// attaches to its own errors is left out, so their texts stay as they are.
std::string takeOpenSslError();

// The same for a failure of arithmetic on numbers that are sound by
// construction, as the RSA key search's are: OpenSSL fails there only where
// memory runs out, and may then leave nothing in the queue (a thread's queue
// is itself allocated at its first error, and a BN_CTX that once failed to
// grow fails again without a word), so an empty queue reads "Out of memory".
std::string takeArithmeticError();

// Raises an OpenSSL error (library and reason as ERR_raise takes them) from
// code of this program that OpenSSL calls back, such as a provider, with the
// program's own error text as its data.
void raiseOpenSslError(int library, int reason, const std::string& text);

}  // namespace kelvane
