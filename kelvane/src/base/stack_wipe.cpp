#include "base/stack_wipe.h"

#include <openssl/crypto.h>

#include <array>

namespace kelvane {

// Never inlined: its array must lie below the caller's frame, not in it.
__attribute__((noinline)) void wipeStackBelow() {
    std::array<unsigned char, kStackWipeBytes> area;
    OPENSSL_cleanse(area.data(), area.size());
}

}  // namespace kelvane
