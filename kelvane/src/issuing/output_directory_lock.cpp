#include "issuing/output_directory_lock.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/result.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "base/unique_fd.h"

namespace kelvane {
namespace {

// How often a waiting run tries its turn again: an abstract name that is let
// go wakes nobody.
constexpr long kRetryNanoseconds = 10L * 1000 * 1000;

timespec monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Whether a is before b, on the whole timespec.
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

std::string turnName(dev_t device, ino_t inode) {
    char name[64];
    std::snprintf(name, sizeof name, "kelvane/turn/%llx:%llx",
                  static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
    return name;
}

Result<OutputDirectoryLock> tryTurn(dev_t device, ino_t inode) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) {
        return systemError("socket", errno);
    }
    // An abstract address: sun_path starts with a NUL, and the name is as long
    // as the address length says, with no NUL at its end.
    const std::string name = turnName(device, inode);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE) {
            return OutputDirectoryLock();
        }
        return systemError("bind", errno);
    }
    return OutputDirectoryLock(std::move(socket));
}

Result<OutputDirectoryLock> lockOutputDirectory(const std::string& outCertDirectory) {
    const auto failed = [&](const Error& error) {
        return Error("Take the turn on " + outCertDirectory + " failed: " + error.text());
    };
    struct stat directory = {};
    if (retryOnEintr([&] { return ::stat(outCertDirectory.c_str(), &directory); }) != 0) {
        return failed(systemError("stat", outCertDirectory, errno));
    }
    Result<OutputDirectoryLock> tried = tryTurn(directory.st_dev, directory.st_ino);
    if (!tried) {
        return failed(tried.error());
    }
    if (tried->held()) {
        return tried;
    }
    // The wait is counted from before its line is written, so that it is never
    // shorter than the bound, however long the line takes.
    timespec deadline = monotonicNow();
    deadline.tv_sec += kLockWaitSeconds;
    logLine("Waiting for another run to finish with " + outCertDirectory);
    for (;;) {
        const timespec pause{0, kRetryNanoseconds};
        ::nanosleep(&pause, nullptr);
        tried = tryTurn(directory.st_dev, directory.st_ino);
        if (!tried) {
            return failed(tried.error());
        }
        if (tried->held()) {
            return tried;
        }
        if (!before(monotonicNow(), deadline)) {
            return Error("Another run is still writing " + outCertDirectory +
                         ": gave up after waiting " + std::to_string(kLockWaitSeconds) +
                         " seconds");
        }
    }
}

}  // namespace kelvane
