// Runs a piece of test code in a forked child (runInChild): optionally in new
// UTS and network namespaces (and a private mount namespace) prepared by a
// shell command, optionally with the
// kernel refusing strict netlink checking, optionally as an ordinary user.
// What the code returns and what it writes to standard error come back to the
// test.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "ci.h"

namespace kelvane::test {

struct IsolationSetup {
    bool newNamespaces = false;         // unshare(CLONE_NEWUTS | CLONE_NEWNET) first
    bool newMountNamespace = false;     // and a private mount namespace (CLONE_NEWNS)
    std::string setupCommand;           // run with /bin/sh -c in the child (after unshare)
    bool refuseStrictChecking = false;  // then refuseStrictChecking() (seccomp)
    std::optional<uid_t> user;          // then drop to this uid and gid, without groups
};

struct IsolatedOutcome {
    std::string unavailable;  // why the child could not be set up; empty when it ran
    std::string result;       // what the code returned
    std::string err;          // what the child wrote to standard error
};

// The code must not write to standard output, which carries its result.
IsolatedOutcome runIsolated(const IsolationSetup& setup, const std::function<std::string()>& code);

// A list of byte strings in one string and back (each entry length-prefixed).
std::string packList(const std::vector<std::string>& items);
std::string packList(const std::vector<std::string_view>& items);
std::vector<std::string> unpackList(const std::string& packed);

}  // namespace kelvane::test

// Skips the test, saying why, when the child could not be set up; in CI fails it.
#define KELVANE_REQUIRE_ISOLATION(outcome)                          \
    do {                                                            \
        if (!(outcome).unavailable.empty()) {                       \
            if (::kelvane::test::inCi()) {                          \
                FAIL() << "CI=true, yet " << (outcome).unavailable; \
            }                                                       \
            GTEST_SKIP() << (outcome).unavailable;                  \
        }                                                           \
    } while (false)
