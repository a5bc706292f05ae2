#include "random/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/log.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "base/unique_fd.h"
#include "random/kernel_seed_wait.h"

namespace kelvane {
namespace {

constexpr const char* kUrandomPath = "/dev/urandom";
constexpr std::chrono::seconds kSeedWarningDelay(60);

// What the source remembers for the run.
struct RandomSourceState {
    bool getrandomMissing = false;
    bool firstRequestDone = false;
    UniqueFd urandom;
};

RandomSourceState& state() {
    static RandomSourceState instance;
    return instance;
}

// True when getrandom(2) filled the whole buffer in one call.
bool fillWithGetrandom(std::span<std::uint8_t> out, unsigned flags) {
    const ssize_t n = ::getrandom(out.data(), out.size(), flags);
    if (n < 0 && errno == ENOSYS) {
        state().getrandomMissing = true;
    }
    return n >= 0 && static_cast<std::size_t>(n) == out.size();
}

// The first request may find the kernel's generator not yet seeded. Try without
// blocking; when that would block, wait a bounded time, warn once, and then
// wait as long as it takes.
bool firstRequestWithGetrandom(std::span<std::uint8_t> out) {
    const ssize_t n = ::getrandom(out.data(), out.size(), GRND_NONBLOCK);
    if (n >= 0 && static_cast<std::size_t>(n) == out.size()) {
        return true;
    }
    if (n < 0 && errno == ENOSYS) {
        state().getrandomMissing = true;
        return false;
    }
    if (n < 0 && errno == EAGAIN) {
        if (!waitForKernelSeed(kSeedWarningDelay)) {
            logLine(
                "The process is blocked waiting for random data from the kernel: its random "
                "number generator is not yet seeded");
        }
        return fillWithGetrandom(out, 0);
    }
    return false;
}

Status fillWithUrandom(std::span<std::uint8_t> out) {
    RandomSourceState& source = state();
    if (!source.urandom) {
        source.urandom.reset(::open(kUrandomPath, O_RDONLY | O_CLOEXEC));
        if (!source.urandom) {
            return systemError("open", kUrandomPath, errno);
        }
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = retryOnEintr(
            [&] { return ::read(source.urandom.get(), out.data() + done, out.size() - done); });
        if (n < 0) {
            return systemError("read", kUrandomPath, errno);
        }
        if (n == 0) {
            return Error(std::string("read ") + kUrandomPath + ": unexpected end of file");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Status randomBytes(std::span<std::uint8_t> out) {
    RandomSourceState& source = state();
    if (out.empty()) {
        return {};
    }
    if (!source.getrandomMissing) {
        const bool first = !source.firstRequestDone;
        source.firstRequestDone = true;
        if (first ? firstRequestWithGetrandom(out) : fillWithGetrandom(out, 0)) {
            return {};
        }
    }
    return fillWithUrandom(out);
}

}  // namespace kelvane
