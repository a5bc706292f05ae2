// Running a piece of the test in a forked child, for code that ends the process
// (a fatal log line) or changes what a process cannot undo (privileges,
// seccomp filters, mount namespaces).
#pragma once

#include <functional>

#include "process.h"

namespace kelvane::testing {

// Forks; the child runs body with its standard output and error captured and
// then exits 0 unless body ended it first. Returns what the child wrote and its
// exit status (128 + signal number after a signal).
ProcessResult runInChild(const std::function<void()>& body);

// Ends the child at once with status, without exit handlers.
[[noreturn]] void exitChild(int status);

}  // namespace kelvane::testing
