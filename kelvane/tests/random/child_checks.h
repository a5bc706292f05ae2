// What the random source's tests do inside a forked child: report a failed
// check and end with status 1, or give the child a /dev of its own.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <string>

#include "base/log.h"
#include "child_process.h"

namespace kelvane::test {

// The child's status when the machine forbids a private mount namespace.
inline constexpr int kNotPermitted = 77;

// Child side: ends the child with status 1 after printing what failed.
inline void check(bool condition, const char* what) {
    if (!condition) {
        writeErr(std::string(what) + "\n");
        exitChild(1);
    }
}

// Replaces /dev with a private tmpfs prepared by prepare, in a new mount
// namespace; ends the child with kNotPermitted where that is refused.
template <class Prepare>
void privateDev(Prepare&& prepare) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        exitChild(kNotPermitted);
    }
    prepare();
}

}  // namespace kelvane::test
