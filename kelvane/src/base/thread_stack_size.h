// The stack size of the threads a process starts.
#pragma once

#include <cstddef>

namespace kelvane {

// Threads started from now on get stacks of this many bytes (rounded up to
// the page size by the C library), in place of the default, which follows
// the stack resource limit (8 MiB on most systems). Best effort: where the
// C library refuses, the default stays.
void setThreadStackSize(std::size_t bytes);

}  // namespace kelvane
