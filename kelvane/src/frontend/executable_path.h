// Where the running program lives.
#pragma once

#include <string>

namespace kelvane {

// The complete target of /proc/self/exe; empty when it cannot be read.
std::string readExecutablePath();

}  // namespace kelvane
