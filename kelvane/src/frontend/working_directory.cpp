#include "frontend/working_directory.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/path_text.h"
#include "base/result.h"
#include "base/system_error_text.h"

namespace kelvane {

Result<std::string> workingDirectory() {
    struct stat dot = {};
    if (::stat(".", &dot) != 0) {
        return systemError("stat", ".", errno);
    }
    if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
        struct stat named = {};
        if (::stat(pwd, &named) == 0 && named.st_dev == dot.st_dev && named.st_ino == dot.st_ino) {
            return std::string(pwd);
        }
    }
    // The system call itself, not the C library's getcwd, which walks the tree
    // by itself when the kernel's answer does not fit.
    char buffer[4096];
    long length = ::syscall(SYS_getcwd, buffer, sizeof buffer);
    if (length < 0) {
        return systemError("getwd", errno);
    }
    if (length == 0 || static_cast<std::size_t>(length) > sizeof buffer ||
        buffer[length - 1] != '\0') {
        return systemError("getwd", EINVAL);
    }
    // getcwd(2): a directory that is not below the process's root comes back as
    // "(unreachable)/...", which is no path at all.
    if (buffer[0] != '/') {
        return systemError("getwd", ENOENT);
    }
    return std::string(buffer, static_cast<std::size_t>(length - 1));
}

Result<std::string> absolutePath(std::string_view path) {
    if (!path.empty() && path.front() == '/') {
        return cleanPath(path);
    }
    Result<std::string> directory = workingDirectory();
    if (!directory) {
        return directory.error();
    }
    return joinPath({*directory, path});
}

}  // namespace kelvane
