/*
 * Repeats write(2) until a whole buffer is out; the text overload only views its characters as
 * bytes and delegates, so both share one loop.
 */
#include "base/retrying_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace kelvane {

int writeFully(int fd, ByteView data) {
    while (!data.empty()) {
        const ssize_t n = retryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0) {
            return errno;
        }
        // Without this exit, a write that takes nothing would leave data unchanged and the loop
        // could spin forever.
        if (n == 0) {
            return EIO;
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int writeFully(int fd, std::string_view text) {
    return writeFully(fd,
                      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kelvane
