// The CPUs a test may run the binary on, as taskset names them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::test {

// The CPUs in this process's affinity mask, in order; none when it cannot be
// read.
std::vector<int> allowedCpus();

// taskset's list of the first count of cpus ("3", "3,5"); "" when there are
// none.
std::string cpuList(const std::vector<int>& cpus, std::size_t count);

}  // namespace kelvane::test
