// Making the getrandom(2) system call unavailable, as on a kernel before 3.17
// (ENOSYS), under a seccomp policy that denies it (EPERM) or under fault
// injection (EIO), so that the random source's /dev/urandom fallback can be
// exercised.
//
// In a test process (after fork):   denyGetrandom();  denyGetrandom(EPERM);
// Around a program:                 <withoutGetrandomTool()> [--errno=EPERM] PROGRAM ARGS...
//                                   (see without_getrandom.cpp for its other options)
// The tool installs the filter (which exec keeps) and then runs the program.
#pragma once

#include <cerrno>
#include <string>

namespace kelvane::test {

// Installs a seccomp filter under which getrandom fails with errorNumber, for
// this thread and everything it later starts or executes. Sets no_new_privs,
// so it needs no privilege. False (errno set) when the kernel refuses.
bool denyGetrandom(int errorNumber = ENOSYS);

// As denyGetrandom, but calls that ask for exactly passedLength bytes pass:
// with 128, the draws of prime candidates (1024 bits each) are served while
// every other request, OpenSSL's seed among them, fails.
bool denyGetrandomExceptLength(int errorNumber, unsigned passedLength);

// Installs a seccomp filter under which getrandom with GRND_NONBLOCK fails
// with EAGAIN, as it does before the kernel's generator is seeded; calls
// without that flag pass.
bool makeGetrandomUnseeded();

// The path of the without_getrandom tool.
std::string withoutGetrandomTool();

}  // namespace kelvane::test
