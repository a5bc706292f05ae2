/*
 * Reads CI from the environment; only the exact text true counts.
 */
#include "ci.h"

#include <cstdlib>
#include <cstring>

namespace kelvane::test {

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace kelvane::test
