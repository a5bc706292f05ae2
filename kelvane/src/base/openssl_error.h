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

// Makes this thread's OpenSSL error queue now. OpenSSL makes it at the
// thread's first error otherwise, and where that allocation fails it drops
// the error without a trace, so that its reason would read "unknown error".
// False when the queue cannot be made: memory has run out, and any failure of
// this thread's OpenSSL calls is to be reported as such. Empties the queue.
bool makeOpenSslErrorQueue();

// Raises an OpenSSL error (library and reason as ERR_raise takes them) from
// code of this program that OpenSSL calls back, such as a provider, with the
// program's own error text as its data.
void raiseOpenSslError(int library, int reason, const std::string& text);

}  // namespace kelvane
