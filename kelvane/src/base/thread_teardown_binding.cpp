#include "base/thread_teardown_binding.h"

#include <pthread.h>

#include <cstddef>

namespace kelvane {
namespace {

// Room for the thread's stack frame, its struct pthread and its static TLS.
constexpr std::size_t kStackBytes = std::size_t{256} * 1024;
alignas(64) unsigned char threadStack[kStackBytes];

void* doNothing(void* /*unused*/) {
    return nullptr;
}

}  // namespace

void bindThreadTeardown() noexcept {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return;
    }
    pthread_t thread;
    if (::pthread_attr_setstack(&attributes, threadStack, sizeof threadStack) == 0 &&
        ::pthread_create(&thread, &attributes, doNothing, nullptr) == 0) {
        ::pthread_join(thread, nullptr);
    }
    ::pthread_attr_destroy(&attributes);
}

}  // namespace kelvane
