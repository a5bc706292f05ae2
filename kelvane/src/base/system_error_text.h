// The text of a failed system call, in the form the user reads:
//   "open /out/ca.crt: permission denied"   (operation, path, description)
//   "getwd: no such file or directory"      (a call without a path)
//   "errno 4095"                            (a code the system does not describe)
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvane {

// The system's description of an error number in lower case, or "errno N".
std::string errnoDescription(int errorNumber);

Error systemError(std::string_view operation, std::string_view path, int errorNumber);
Error systemError(std::string_view call, int errorNumber);

}  // namespace kelvane
