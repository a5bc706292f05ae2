#include "issuing/output_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/retrying_io.h"
#include "base/unique_fd.h"
#include "issuing/directory_lock_holders.h"

namespace kelvane {
namespace {

// How often a waiting run tries the lock again: flock(2) has no timed form, and
// a holder's release wakes nobody who is not blocked in it.
constexpr long kRetryNanoseconds = 10L * 1000 * 1000;

timespec monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// 0 when the lock is taken, else the errno of the try.
int tryLock(int fd) {
    return retryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
}

}  // namespace

OutputDirectoryLock lockOutputDirectory(const std::string& outCertDirectory) {
    UniqueFd directory(retryOnEintr(
        [&] { return ::open(outCertDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory) {
        return {};
    }
    int tried = tryLock(directory.get());
    if (tried == 0) {
        return OutputDirectoryLock(std::move(directory));
    }
    if (tried != EWOULDBLOCK || flockHeldByThisProcessOrAncestor(directory.get())) {
        return {};
    }
    logLine("Waiting for another run to finish with " + outCertDirectory);
    timespec deadline = monotonicNow();
    deadline.tv_sec += kLockWaitSeconds;
    while (before(monotonicNow(), deadline)) {
        const timespec pause{0, kRetryNanoseconds};
        ::nanosleep(&pause, nullptr);
        tried = tryLock(directory.get());
        if (tried == 0) {
            return OutputDirectoryLock(std::move(directory));
        }
        if (tried != EWOULDBLOCK) {
            return {};
        }
    }
    logLine("Waited " + std::to_string(kLockWaitSeconds) +
            " seconds for another run to finish with " + outCertDirectory +
            "; going on without the lock");
    return {};
}

}  // namespace kelvane
