// without_getrandom [--errno=ENOSYS|EPERM|EIO] [--without-urandom | --empty-urandom]
//                   [--pass-length=N] PROGRAM [ARGUMENT...]
// Runs PROGRAM with the getrandom system call failing with the error named
// (ENOSYS, as on a kernel before 3.17, by default; EPERM as under a seccomp
// policy that denies it; EIO as under fault injection). With
// --without-urandom, PROGRAM runs in a private mount namespace whose /dev is
// an empty tmpfs, so that /dev/urandom is missing too; with --empty-urandom,
// that /dev holds an empty regular file urandom, whose reads end at once.
// With --pass-length=N, getrandom calls that ask for exactly N bytes pass.
// Exits 125 when the filter cannot be installed or does not take, 77 when the
// mount namespace is refused (it needs CAP_SYS_ADMIN), 127 when PROGRAM cannot
// be executed.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "getrandom_denial.h"

namespace {

constexpr int kSetupFailed = 125;
constexpr int kNamespaceRefused = 77;

struct NamedError {
    std::string_view name;
    int number;
};

constexpr NamedError kErrors[] = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EIO", EIO}};

int usage() {
    std::fprintf(stderr,
                 "usage: without_getrandom [--errno=ENOSYS|EPERM|EIO] "
                 "[--without-urandom | --empty-urandom] [--pass-length=N] PROGRAM [ARGUMENT...]\n");
    return kSetupFailed;
}

bool emptyDev() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0;
}

bool emptyUrandom() {
    if (!emptyDev()) {
        return false;
    }
    const int fd = ::open("/dev/urandom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int errorNumber = ENOSYS;
    bool withoutUrandom = false;
    bool withEmptyUrandom = false;
    long passedLength = -1;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view option(argv[first]);
        if (option.substr(0, 8) == "--errno=") {
            const NamedError* match = nullptr;
            for (const NamedError& known : kErrors) {
                if (option.substr(8) == known.name) {
                    match = &known;
                }
            }
            if (match == nullptr) {
                return usage();
            }
            errorNumber = match->number;
        } else if (option == "--without-urandom") {
            withoutUrandom = true;
        } else if (option == "--empty-urandom") {
            withEmptyUrandom = true;
        } else if (option.substr(0, 14) == "--pass-length=") {
            passedLength = std::strtol(std::string(option.substr(14)).c_str(), nullptr, 10);
            if (passedLength <= 0) {
                return usage();
            }
        } else {
            break;
        }
    }
    if (first >= argc) {
        return usage();
    }
    if ((withoutUrandom && !emptyDev()) || (withEmptyUrandom && !emptyUrandom())) {
        std::fprintf(stderr, "without_getrandom: private /dev: %s\n", std::strerror(errno));
        return kNamespaceRefused;
    }
    const bool denied = passedLength > 0 ? kelvane::test::denyGetrandomExceptLength(
                                               errorNumber, static_cast<unsigned>(passedLength))
                                         : kelvane::test::denyGetrandom(errorNumber);
    if (!denied) {
        std::fprintf(stderr, "without_getrandom: seccomp: %s\n", std::strerror(errno));
        return kSetupFailed;
    }
    unsigned char probe[1];
    if (::syscall(SYS_getrandom, probe, sizeof probe, 0) != -1 || errno != errorNumber) {
        std::fprintf(stderr, "without_getrandom: getrandom does not fail as asked\n");
        return kSetupFailed;
    }
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "without_getrandom: exec %s: %s\n", argv[first], std::strerror(errno));
    return 127;
}
