// Tests that need what a machine may refuse (root, namespaces, a tool) skip on
// such a machine and say why; in CI (CI=true), where they must run, they fail.
#pragma once

#include <gtest/gtest.h>

namespace kelvane::test {

// Whether the tests run in CI.
bool inCi();

}  // namespace kelvane::test

#define SKIP_OR_FAIL_IN_CI(reason)                 \
    do {                                           \
        if (::kelvane::test::inCi()) {             \
            FAIL() << "CI=true, yet " << (reason); \
        }                                          \
        GTEST_SKIP() << (reason);                  \
    } while (false)
