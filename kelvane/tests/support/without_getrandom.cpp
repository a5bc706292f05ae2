// without_getrandom PROGRAM [ARGUMENT...]
// Runs PROGRAM with the getrandom system call failing with ENOSYS. Exits 125
// when the filter cannot be installed or does not take, 127 when PROGRAM
// cannot be executed.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "getrandom_denial.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_getrandom PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    if (!kelvane::test::denyGetrandom()) {
        std::fprintf(stderr, "without_getrandom: seccomp: %s\n", std::strerror(errno));
        return 125;
    }
    unsigned char probe[1];
    if (::syscall(SYS_getrandom, probe, sizeof probe, 0) != -1 || errno != ENOSYS) {
        std::fprintf(stderr, "without_getrandom: getrandom is still available\n");
        return 125;
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "without_getrandom: exec %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
