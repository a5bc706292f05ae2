#include "getrandom_denial.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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

// Classic BPF over struct seccomp_data: calls of another architecture and
// every call but getrandom pass; getrandom runs onGetrandom, whose returns
// decide it, and whose jumps may land on the ALLOW that ends the program.
bool installForGetrandom(std::initializer_list<sock_filter> onGetrandom) {
    std::vector<sock_filter> program = {
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, arch))},
        {kJumpIfEqual, 1, 0, kAuditArch},
        {kReturn, 0, 0, SECCOMP_RET_ALLOW},
        {kLoadWord, 0, 0, static_cast<unsigned>(offsetof(seccomp_data, nr))},
        {kJumpIfEqual, 0, static_cast<std::uint8_t>(onGetrandom.size()),
         static_cast<unsigned>(SYS_getrandom)},
    };
    program.insert(program.end(), onGetrandom.begin(), onGetrandom.end());
    program.push_back({kReturn, 0, 0, SECCOMP_RET_ALLOW});
    return install(program.data(), static_cast<unsigned short>(program.size()));
}

unsigned failWith(int errorNumber) {
    return SECCOMP_RET_ERRNO | (static_cast<unsigned>(errorNumber) & SECCOMP_RET_DATA);
}

}  // namespace

bool denyGetrandom(int errorNumber) {
    return installForGetrandom({{kReturn, 0, 0, failWith(errorNumber)}});
}

bool denyGetrandomExceptLength(int errorNumber, unsigned passedLength) {
    return installForGetrandom({
        {kLoadWord, 0, 0, kLengthLowWord},
        {kJumpIfEqual, 1, 0, passedLength},
        {kReturn, 0, 0, failWith(errorNumber)},
    });
}

bool makeGetrandomUnseeded() {
    // getrandom(buffer, length, flags): flags is the third argument.
    return installForGetrandom({
        {kLoadWord, 0, 0, kFlagsLowWord},
        {kJumpIfSet, 0, 1, GRND_NONBLOCK},
        {kReturn, 0, 0, failWith(EAGAIN)},
    });
}

std::string withoutGetrandomTool() {
    return WITHOUT_GETRANDOM_TOOL;
}

}  // namespace kelvane::test
