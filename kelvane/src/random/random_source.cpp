#include "random/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "random/getrandom_call.h"
#include "random/kernel_seed_wait.h"

namespace kelvane {
namespace {

constexpr const char* kUrandomPath = "/dev/urandom";
constexpr std::chrono::seconds kSeedWarningDelay(60);

// What the source remembers for the run. Requests may come from any thread (the
// prime search's workers, OpenSSL's generators reseeding), so each piece is
// safe to share: the first request runs once while later ones wait for it, the
// absence of getrandom is an atomic flag, and /dev/urandom is opened under a
// lock, once.
struct RandomSourceState {
    std::once_flag firstRequest;
    std::atomic<bool> getrandomMissing{false};
    std::mutex urandomOpening;
    std::atomic<int> urandom{-1};
};

// Never destroyed: a thread may still draw while the process exits, and the
// descriptor is the kernel's to close then.
RandomSourceState& state() {
    static RandomSourceState* const instance = new RandomSourceState;
    return *instance;
}

bool filledWhole(ssize_t n, std::span<std::uint8_t> out) {
    return n >= 0 && static_cast<std::size_t>(n) == out.size();
}

void rememberIfMissing(ssize_t n) {
    if (n < 0 && errno == ENOSYS) {
        state().getrandomMissing.store(true, std::memory_order_relaxed);
    }
}

// True when getrandom(2) without flags filled the whole buffer in one call.
bool fillWithGetrandom(std::span<std::uint8_t> out) {
    const ssize_t n = getrandomCall(out.data(), out.size(), 0);
    rememberIfMissing(n);
    return filledWhole(n, out);
}

// The first request may find the kernel's generator not yet seeded. Try without
// blocking; when that would block, wait a bounded time, warn once, and then
// wait as long as it takes.
bool firstRequestWithGetrandom(std::span<std::uint8_t> out,
                               std::chrono::milliseconds seedWarningDelay) {
    const ssize_t n = getrandomCall(out.data(), out.size(), GRND_NONBLOCK);
    if (filledWhole(n, out)) {
        return true;
    }
    rememberIfMissing(n);
    if (n < 0 && errno == EAGAIN) {
        if (!waitForKernelSeed(seedWarningDelay)) {
            logLine(
                "The process is blocked waiting for random data from the kernel: its random "
                "number generator is not yet seeded");
        }
        return fillWithGetrandom(out);
    }
    return false;
}

// The descriptor on /dev/urandom, opened on first need and kept for the run.
// A failed open is this request's error; the next request tries again.
Result<int> urandomDescriptor() {
    RandomSourceState& source = state();
    int fd = source.urandom.load(std::memory_order_acquire);
    if (fd >= 0) {
        return fd;
    }
    const std::lock_guard<std::mutex> lock(source.urandomOpening);
    fd = source.urandom.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = ::open(kUrandomPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return systemError("open", kUrandomPath, errno);
        }
        source.urandom.store(fd, std::memory_order_release);
    }
    return fd;
}

Status fillWithUrandom(std::span<std::uint8_t> out) {
    Result<int> fd = urandomDescriptor();
    if (!fd) {
        return fd.error();
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            retryOnEintr([&] { return ::read(*fd, out.data() + done, out.size() - done); });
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

// Serves one request; the first of the run passes its warning delay.
Status serve(std::span<std::uint8_t> out, std::optional<std::chrono::milliseconds> first) {
    if (!state().getrandomMissing.load(std::memory_order_relaxed)) {
        if (first ? firstRequestWithGetrandom(out, *first) : fillWithGetrandom(out)) {
            return {};
        }
    }
    return fillWithUrandom(out);
}

}  // namespace

Status randomBytes(std::span<std::uint8_t> out) {
    return randomBytes(out, kSeedWarningDelay);
}

Status randomBytes(std::span<std::uint8_t> out, std::chrono::milliseconds seedWarningDelay) {
    if (out.empty()) {
        return {};
    }
    // The first request of the run, with its bounded wait and its one warning,
    // happens exactly once; requests from other threads meanwhile wait for it,
    // as they would wait in getrandom for the same seed.
    bool servedFirst = false;
    Status firstResult;
    std::call_once(state().firstRequest, [&] {
        servedFirst = true;
        firstResult = serve(out, seedWarningDelay);
    });
    if (servedFirst) {
        return firstResult;
    }
    return serve(out, std::nullopt);
}

}  // namespace kelvane
