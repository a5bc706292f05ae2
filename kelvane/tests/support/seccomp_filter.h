// The pieces of the seccomp filters (classic BPF over struct seccomp_data) with
// which tests make one system call fail, as an older or a stricter kernel would.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <linux/types.h>
#include <stddef.h>
#include <sys/prctl.h>

namespace kelvane::test::seccomp {

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture value for this target"
#endif

inline constexpr unsigned short kLoadWord = BPF_LD | BPF_W | BPF_ABS;
inline constexpr unsigned short kJumpIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
inline constexpr unsigned short kJumpIfSet = BPF_JMP | BPF_JSET | BPF_K;
inline constexpr unsigned short kReturn = BPF_RET | BPF_K;

// The offset of the low 32 bits of the system call's argument n (counted from 0).
constexpr unsigned argumentLowWord(unsigned n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<unsigned>(offsetof(seccomp_data, args) + n * sizeof(__u64));
#else
    return static_cast<unsigned>(offsetof(seccomp_data, args) + n * sizeof(__u64) + 4);
#endif
}

// Installs the filter for this thread and everything it later starts or
// executes. Sets no_new_privs first, so it needs no privilege. False (errno
// set) when the kernel refuses.
inline bool install(sock_filter* program, unsigned short length) {
    sock_fprog filter{length, program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace kelvane::test::seccomp
