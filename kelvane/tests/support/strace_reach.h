// Whether strace, started by the tests, can read what the kelvane binary does.
// The binary makes itself non-dumpable as it starts, and the kernel then lets
// a tracer read its memory (the paths and structures of its system calls) and
// its /proc entries only with CAP_SYS_PTRACE: without it, paths show as
// addresses, -P never matches and clone3 is not decoded.
#pragma once

#include <optional>
#include <string>

namespace kelvane::test {

// Why strace cannot read the kelvane binary here, or nothing when it can: the
// tests' effective capabilities lack CAP_SYS_PTRACE (they run as an ordinary
// user).
std::optional<std::string> whyStraceCannotReadKelvane();

// The same for any tracer, such as gdb, named in the reason.
std::optional<std::string> whyTracerCannotReadKelvane(const std::string& tracer);

}  // namespace kelvane::test
