/*
 * Decides from CAP_SYS_PTRACE in this process's effective capabilities whether a tracer can read
 * the kelvane binary, and words the reason when it cannot.
 */
#include "strace_reach.h"

#include <linux/capability.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace kelvane::test {
namespace {

// The effective capability set of this process, from /proc/self/status.
std::uint64_t effectiveCapabilities() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0) {
            // The mask is printed in hexadecimal; stoull skips the tab after the colon.
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    // Without a CapEff line, the process counts as having no capabilities.
    return 0;
}

}  // namespace

std::optional<std::string> whyStraceCannotReadKelvane() {
    return whyTracerCannotReadKelvane("strace");
}

std::optional<std::string> whyTracerCannotReadKelvane(const std::string& tracer) {
    if ((effectiveCapabilities() & (std::uint64_t{1} << CAP_SYS_PTRACE)) != 0) {
        return std::nullopt;
    }
    return "needs root: kelvane is not dumpable, so " + tracer + " cannot read it";
}

}  // namespace kelvane::test
