// Running a piece of a test in a forked child, for code that changes what the
// whole process shares (working directory, environment, user) or ends it.
#pragma once

#include <functional>
#include <string>

namespace kelvane::testing {

struct ChildOutcome {
    std::string result;  // what the body returned
    std::string err;     // what the child wrote to standard error
    int status = -1;     // exit status, or 128 + signal number
};

// Forks; the child runs body with standard error captured and exits with
// status 0 after handing back the body's result.
ChildOutcome runInChild(const std::function<std::string()>& body);

}  // namespace kelvane::testing
