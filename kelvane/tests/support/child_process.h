// Running a piece of a test in a forked child, for code that ends the process
// (a fatal log line) or changes what the whole process shares and cannot undo
// (working directory, environment, privileges, seccomp filters, namespaces).
#pragma once

#include <functional>
#include <string>

#include "process.h"

namespace kelvane::test {

// Forks; the child runs body with its standard output and error captured and
// then exits 0 unless body ended it first. Returns what the child wrote and its
// exit status (128 + signal number after a signal).
ProcessResult runInChild(const std::function<void()>& body);

struct ChildOutcome {
    std::string result;  // what the body returned
    std::string err;     // what the child wrote to standard error
    int status = -1;     // exit status, or 128 + signal number
};

// As runInChild, for a body that hands back a text (its standard output is
// left alone).
ChildOutcome runInChildWithResult(const std::function<std::string()>& body);

// Ends the child at once with status, without exit handlers.
[[noreturn]] void exitChild(int status);

}  // namespace kelvane::test
