#include "frontend/executable_path.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane {

std::string readExecutablePath() {
    // readlink(2) truncates silently, so grow the buffer until the target fits
    // with room to spare.
    std::vector<char> buffer(256);
    while (buffer.size() <= (std::size_t{1} << 20)) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return {buffer.data(), static_cast<std::size_t>(length)};
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

}  // namespace kelvane
