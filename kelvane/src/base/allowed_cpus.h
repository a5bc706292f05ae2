// How many CPUs this process may run on.
#pragma once

namespace kelvane {

// The CPUs in the calling thread's affinity mask; 1 when it cannot be read.
unsigned allowedCpuCount();

}  // namespace kelvane
