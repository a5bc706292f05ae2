#include "getrandom_denial.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "seccomp_filter.h"

namespace kelvane::test {
namespace {

using seccomp::install;
using seccomp::kAuditArch;
using seccomp::kJumpIfEqual;
using seccomp::kJumpIfSet;
using seccomp::kLoadWord;
using seccomp::kReturn;

// getrandom(buffer, length, flags)
constexpr unsigned kLengthLowWord = seccomp::argumentLowWord(1);
constexpr unsigned kFlagsLowWord = seccomp::argumentLowWord(2);

}  // namespace

bool denyGetrandom(int errorNumber) {
    // Classic BPF over struct seccomp_data: calls of another architecture and
    // every call but getrandom pass; getrandom fails with errorNumber.
    sock_filter program[] = {
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, arch))},
        {kJumpIfEqual, 1, 0, kAuditArch},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, nr))},
        {kJumpIfEqual, 0, 1, static_cast<unsigned>(SYS_getrandom)},
        {kReturn, 0, 0,
         SECCOMP_RET_ERRNO | (static_cast<unsigned>(errorNumber) & SECCOMP_RET_DATA)},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
    };
    return install(program, sizeof program / sizeof program[0]);
}

bool denyGetrandomExceptLength(int errorNumber, unsigned passedLength) {
    sock_filter program[] = {
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, arch))},
        {kJumpIfEqual, 1, 0, kAuditArch},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, nr))},
        {kJumpIfEqual, 0, 3, static_cast<unsigned>(SYS_getrandom)},
        {kLoadWord, 0, 0, kLengthLowWord},
        {kJumpIfEqual, 1, 0, passedLength},
        {kReturn, 0, 0,
         SECCOMP_RET_ERRNO | (static_cast<unsigned>(errorNumber) & SECCOMP_RET_DATA)},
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
