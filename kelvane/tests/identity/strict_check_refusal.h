// Making the kernel refuse strict checking on netlink sockets, as kernels
// before Linux 4.20 do, so that the whole-table fallback of the address listing
// runs against a real kernel.
#pragma once

namespace kelvane::test {

// Installs a seccomp filter under which setsockopt(SOL_NETLINK,
// NETLINK_GET_STRICT_CHK) fails with ENOPROTOOPT, for this thread and
// everything it later starts; every other call passes. Sets no_new_privs, so
// it needs no privilege. False (errno set) when the kernel refuses the filter.
bool refuseStrictChecking();

}  // namespace kelvane::test
