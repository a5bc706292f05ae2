#include "strict_check_refusal.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>

namespace kelvane::testing {
namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture value (or no direct setsockopt call) for this target"
#endif

constexpr unsigned short kLoadWord = BPF_LD | BPF_W | BPF_ABS;
constexpr unsigned short kJumpIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr unsigned short kReturn = BPF_RET | BPF_K;

// The low 32 bits of the system call's argument `n` (counted from 0).
constexpr unsigned argumentLowWord(unsigned n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<unsigned>(offsetof(seccomp_data, args) + n * sizeof(__u64));
#else
    return static_cast<unsigned>(offsetof(seccomp_data, args) + n * sizeof(__u64) + 4);
#endif
}

}  // namespace

bool refuseStrictChecking() {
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
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace kelvane::testing
