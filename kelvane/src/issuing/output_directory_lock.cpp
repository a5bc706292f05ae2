#include "issuing/output_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/retrying_io.h"
#include "base/unique_fd.h"

namespace kelvane {

OutputDirectoryLock lockOutputDirectory(const std::string& outCertDirectory) {
    UniqueFd directory(retryOnEintr(
        [&] { return ::open(outCertDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory) {
        return {};
    }
    if (::flock(directory.get(), LOCK_EX | LOCK_NB) == 0) {
        return OutputDirectoryLock(std::move(directory));
    }
    if (errno != EWOULDBLOCK) {
        return {};
    }
    logLine("Waiting for another run to finish with " + outCertDirectory);
    if (retryOnEintr([&] { return ::flock(directory.get(), LOCK_EX); }) != 0) {
        return {};
    }
    return OutputDirectoryLock(std::move(directory));
}

}  // namespace kelvane
