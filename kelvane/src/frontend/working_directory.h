// The working directory as the user names it, and absolute forms of paths.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvane {

// PWD when it is absolute and names the same directory as "." (so a directory
// entered through a symbolic link keeps the name the shell gave it); otherwise
// the kernel's answer. Errors: "stat .: <reason>", "getwd: <reason>".
Result<std::string> workingDirectory();

// A path beginning with "/" is cleaned; any other path, the empty one included,
// is joined to the working directory and cleaned. Fails only when the working
// directory is needed and cannot be determined. Nothing checks that the result
// exists.
Result<std::string> absolutePath(std::string_view path);

}  // namespace kelvane
