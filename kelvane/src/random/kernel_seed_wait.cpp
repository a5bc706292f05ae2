#include "random/kernel_seed_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>

#include <cerrno>
#include <ctime>

#include "base/unique_fd.h"
#include "random/getrandom_call.h"

namespace kelvane {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// What is left until deadline, in whole milliseconds rounded up, so that a
// wait never ends before it.
std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

// Without /dev/random, ask getrandom itself, without blocking, every 100 ms.
bool pollGetrandomUntil(Clock::time_point deadline) {
    constexpr std::chrono::milliseconds kSlice(100);
    for (;;) {
        unsigned char probe = 0;
        if (getrandomCall(&probe, 1, GRND_NONBLOCK) >= 0 || errno != EAGAIN) {
            return true;
        }
        const auto left = leftUntil(deadline);
        if (left.count() <= 0) {
            return false;
        }
        const auto nap = left < kSlice ? left : kSlice;
        timespec pause{static_cast<time_t>(nap.count() / 1000),
                       static_cast<long>((nap.count() % 1000) * 1000000)};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool waitForKernelSeed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Since Linux 5.6 /dev/random polls readable exactly when the generator is
    // seeded; opening it non-blocking never waits.
    UniqueFd random(::open("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!random) {
        return pollGetrandomUntil(deadline);
    }
    for (;;) {
        const auto left = leftUntil(deadline);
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
