// The getrandom(2) system call itself, not the C library's getrandom(). From
// glibc 2.41 that function answers from the vDSO, without entering the kernel,
// once the kernel's generator is seeded and the calling thread holds a key the
// kernel gave it. Calling the kernel each time gives the random source one
// behaviour on every C library: each request meets the kernel's own answer
// (EAGAIN before the seed, ENOSYS without the call, a seccomp policy's
// refusal), which is also what lets the tests stand in for those kernels with
// a seccomp filter.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace kelvane {

// getrandom(buffer, length, flags): the bytes written, or -1 with errno set.
inline ssize_t getrandomCall(void* buffer, std::size_t length, unsigned flags) {
    return static_cast<ssize_t>(::syscall(SYS_getrandom, buffer, length, flags));
}

}  // namespace kelvane
