// System calls that a signal can interrupt (EINTR), retried until they give an
// answer of their own.
#pragma once

#include <cerrno>
#include <string_view>

#include "base/bytes.h"

namespace kelvane {

// Calls `call` again for as long as it fails with EINTR; returns its last
// result, with errno as that call left it. For calls that return -1 on failure
// (read, write, recvmsg, sendto, ...).
template <class Call>
auto retryOnEintr(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// Writes all of data to fd, however many writes it takes. Returns 0, or the
// errno of the write that failed (EIO for a write that took nothing).
int writeFully(int fd, ByteView data);
int writeFully(int fd, std::string_view text);

}  // namespace kelvane
