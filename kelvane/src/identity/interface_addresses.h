// Every IP address of every network interface, read over routing netlink.
#pragma once

#include <vector>

#include "base/bytes.h"

namespace kelvane {

// Each address as 16 octets (IPv4 in IPv4-mapped form), link by link in the
// kernel's order, then 127.0.0.1. What cannot be read is left out silently.
std::vector<Bytes> collectIPAddresses();

}  // namespace kelvane
