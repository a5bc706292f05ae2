#include "getrandom_denial.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <cerrno>

namespace kelvane::test {
namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned kAuditArch = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture value for this target"
#endif

constexpr unsigned short kLoadWord = BPF_LD | BPF_W | BPF_ABS;
constexpr unsigned short kJumpIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr unsigned short kReturn = BPF_RET | BPF_K;
constexpr unsigned short kJumpIfSet = BPF_JMP | BPF_JSET | BPF_K;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned kFlagsLowWord = offsetof(seccomp_data, args) + 2 * sizeof(__u64);
#else
constexpr unsigned kFlagsLowWord = offsetof(seccomp_data, args) + 2 * sizeof(__u64) + 4;
#endif

bool install(sock_filter* program, unsigned short length) {
    sock_fprog filter{length, program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

bool denyGetrandom() {
    // Classic BPF over struct seccomp_data: calls of another architecture and
    // every call but getrandom pass; getrandom returns ENOSYS.
    sock_filter program[] = {
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, arch))},
        {kJumpIfEqual, 1, 0, kAuditArch},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, nr))},
        {kJumpIfEqual, 0, 1, static_cast<unsigned>(SYS_getrandom)},
        {kReturn, 0, 0, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
    };
    return install(program, sizeof program / sizeof program[0]);
}

bool makeGetrandomUnseeded() {
    // getrandom(buffer, length, flags): flags is the third argument.
    sock_filter program[] = {
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, arch))},
        {kJumpIfEqual, 1, 0, kAuditArch},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, nr))},
        {kJumpIfEqual, 0, 3, static_cast<unsigned>(SYS_getrandom)},
        {kLoadWord, 0, 0, kFlagsLowWord},
        {kJumpIfSet, 0, 1, GRND_NONBLOCK},
        {kReturn, 0, 0, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
    };
    return install(program, sizeof program / sizeof program[0]);
}

std::string withoutGetrandomTool() {
    return WITHOUT_GETRANDOM_TOOL;
}

}  // namespace kelvane::test
