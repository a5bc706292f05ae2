#include "allowed_cpu_list.h"

#include <sched.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::test {

std::vector<int> allowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

std::string cpuList(const std::vector<int>& cpus, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count && i < cpus.size(); ++i) {
        // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict inside
        // libstdc++ for "," + std::string.
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(cpus[i]);
    }
    return list;
}

}  // namespace kelvane::test
