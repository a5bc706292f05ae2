#include "strict_check_refusal.h"

#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

#include "seccomp_filter.h"

// i386 has no setsockopt system call of its own (socketcall serves it).
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "no direct setsockopt call on this target"
#endif

namespace kelvane::test {

bool refuseStrictChecking() {
    using seccomp::argumentLowWord;
    using seccomp::kAuditArch;
    using seccomp::kJumpIfEqual;
    using seccomp::kLoadWord;
    using seccomp::kReturn;
    // setsockopt(fd, level, name, value, length): level and name are the
    // second and third arguments.
    sock_filter program[] = {
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, arch))},
        {kJumpIfEqual, 1, 0, kAuditArch},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, nr))},
        {kJumpIfEqual, 0, 5, static_cast<unsigned>(SYS_setsockopt)},
        {kLoadWord, 0, 0, argumentLowWord(1)},
        {kJumpIfEqual, 0, 3, static_cast<unsigned>(SOL_NETLINK)},
        {kLoadWord, 0, 0, argumentLowWord(2)},
        {kJumpIfEqual, 0, 1, static_cast<unsigned>(NETLINK_GET_STRICT_CHK)},
        {kReturn, 0, 0, SECCOMP_RET_ERRNO | (ENOPROTOOPT & SECCOMP_RET_DATA)},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
    };
    return seccomp::install(program, sizeof program / sizeof program[0]);
}

}  // namespace kelvane::test
