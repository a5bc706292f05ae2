/*
 * Changes the process-wide thread defaults through a temporary attribute object; a step that fails
 * is passed over silently and leaves the old default in force.
 */
#include "base/thread_stack_size.h"

#include <pthread.h>

#include <cstddef>

namespace kelvane {

void setThreadStackSize(std::size_t bytes) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return;
    }
    // pthread_setattr_default_np is glibc's; std::thread takes its defaults.
    if (::pthread_attr_setstacksize(&attributes, bytes) == 0) {
        (void)::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
}

}  // namespace kelvane
