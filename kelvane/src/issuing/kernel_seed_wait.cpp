/*
 * Polls /dev/random against a fixed monotonic deadline; only a timeout gives false, while a failed
 * open or poll gives true, since neither tells whether the generator is seeded.
 */
#include "issuing/kernel_seed_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace kelvane {
namespace {

std::chrono::milliseconds monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

bool waitForKernelSeed(std::chrono::milliseconds timeout) {
    // Since Linux 5.6 /dev/random polls readable exactly when the generator is
    // seeded; opening it non-blocking never waits.
    UniqueFd random(::open("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!random) {
        return true;
    }
    const auto deadline = monotonicNow() + timeout;
    for (;;) {
        // Taken anew each round, so a poll interrupted by a signal resumes with the remainder: 300
        // ms into a 1000 ms timeout, 700 are left.
        const auto left = deadline - monotonicNow();
        // poll takes a negative timeout as endless, so a spent deadline must end here.
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{random.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            return true;
        }
    }
}

}  // namespace kelvane
