#include "base/finished_run_exit.h"

#include <unistd.h>

// KELVANE_SANITIZED comes from the build when it adds -fsanitize; the
// compilers' own marks cover a sanitizer given in the flags by hand.
#if !defined(KELVANE_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define KELVANE_SANITIZED 1
#endif
#if !defined(KELVANE_SANITIZED) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(leak_sanitizer)
#define KELVANE_SANITIZED 1
#endif
#endif

namespace kelvane {

void exitFinishedRun(int status) {
#ifndef KELVANE_SANITIZED
    ::_exit(status);
#else
    (void)status;
#endif
}

}  // namespace kelvane
