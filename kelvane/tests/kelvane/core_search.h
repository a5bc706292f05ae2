// Searching a process's memory, as dumped in an ELF core file (gdb's gcore),
// for windows of known byte strings: what of a secret is still there, and at
// which address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test {

// A byte string to look for, under the name a report gives it.
struct Needle {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// One stretch of a needle found in memory: bytes [offset, offset + length) of
// the needle at address, the union of the windows found there.
struct Finding {
    std::size_t needle = 0;  // index into the needles searched for
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint64_t address = 0;
};

// Every window of `window` bytes of every needle (at each byte offset) that
// the memory of the core at path holds, merged into stretches. A needle
// shorter than the window is searched for whole. Fails the current test when
// the file is no ELF core.
std::vector<Finding> findInCore(const std::string& path, const std::vector<Needle>& needles,
                                std::size_t window);

}  // namespace kelvane::test
