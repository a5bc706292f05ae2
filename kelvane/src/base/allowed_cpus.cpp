#include "base/allowed_cpus.h"

#include <sched.h>

#include <cstddef>

namespace kelvane {

unsigned allowedCpuCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    // More CPUs than a cpu_set_t holds: ask with a mask of the kernel's size.
    unsigned cpus = 1;
    constexpr int kLargestMask = 1 << 16;
    cpu_set_t* large = CPU_ALLOC(kLargestMask);
    if (large != nullptr) {
        const std::size_t size = CPU_ALLOC_SIZE(kLargestMask);
        CPU_ZERO_S(size, large);
        if (::sched_getaffinity(0, size, large) == 0) {
            cpus = static_cast<unsigned>(CPU_COUNT_S(size, large));
        }
        CPU_FREE(large);
    }
    return cpus;
}

}  // namespace kelvane
