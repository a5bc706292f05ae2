// The machine's host name: the kernel's node name, or /proc/sys/kernel/hostname.
#pragma once

#include <string>

namespace kelvane {

// The empty string when neither source gives one.
std::string queryHostName();

}  // namespace kelvane
