#include "identity/host_name.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/retrying_io.h"
#include "base/unique_fd.h"

namespace kelvane {
namespace {

// The node name up to its first NUL; empty when the field holds none.
std::string unameNodeName() {
    struct utsname names = {};
    if (::uname(&names) != 0) {
        return {};
    }
    const void* nul = std::memchr(names.nodename, '\0', sizeof names.nodename);
    if (nul == nullptr) {
        return {};
    }
    const char* first = names.nodename;
    return {first, static_cast<const char*>(nul)};
}

// One read of at most 512 bytes, without the trailing LF.
std::string procHostName() {
    UniqueFd file(::open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC));
    if (!file) {
        return {};
    }
    char buffer[512];
    const ssize_t n = retryOnEintr([&] { return ::read(file.get(), buffer, sizeof buffer); });
    if (n <= 0) {
        return {};
    }
    std::string name(buffer, static_cast<std::size_t>(n));
    if (name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

}  // namespace

std::string queryHostName() {
    std::string name = unameNodeName();
    if (!name.empty() && name.size() <= 63) {
        return name;
    }
    return procHostName();
}

}  // namespace kelvane
