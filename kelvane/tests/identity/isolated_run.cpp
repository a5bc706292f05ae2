#include "isolated_run.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "network_namespaces.h"
#include "process.h"
#include "strict_check_refusal.h"

namespace kelvane::test {
namespace {

// The child's report on standard output: 'R' (ran) or 'U' (unavailable), then text.
[[noreturn]] void report(char status, const std::string& text) {
    const std::string message = std::string(1, status) + text;
    std::size_t done = 0;
    // A write may take only part of the message, so each round resumes at the first unsent byte.
    while (done < message.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    exitChild(0);
}

}  // namespace

IsolatedOutcome runIsolated(const IsolationSetup& setup, const std::function<std::string()>& code) {
    if (setup.newNamespaces) {
        if (std::string why = namespacesUnavailable(); !why.empty()) {
            return {why, {}, {}};
        }
    }
    const ProcessResult child = runInChild([&] {
        if (setup.newNamespaces && ::unshare(CLONE_NEWUTS | CLONE_NEWNET) != 0) {
            report('U', std::string("new UTS and network namespaces are not permitted here "
                                    "(unshare: ") +
                            std::strerror(errno) + "); this test needs root or CAP_SYS_ADMIN");
        }
        // Without the recursive MS_PRIVATE, mounts made by the setup command could propagate back
        // to the host's namespace.
        if (setup.newMountNamespace &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            report('U', std::string("a private mount namespace is not permitted here (") +
                            std::strerror(errno) + "); this test needs root or CAP_SYS_ADMIN");
        }
        if (!setup.setupCommand.empty()) {
            // The redirection keeps the command's output away from the report, whose first byte is
            // the status. The newline ends the last command, so the closing brace is recognised.
            const std::string command = "{ " + setup.setupCommand + "\n} >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            if (status != 0) {
                report('U', "the namespace could not be prepared (status " +
                                std::to_string(status) + " of: " + setup.setupCommand + ")");
            }
        }
        // A seccomp filter is inherited by child processes, so it goes in after the setup command
        // has finished.
        if (setup.refuseStrictChecking && !refuseStrictChecking()) {
            report('U',
                   std::string("a seccomp filter is not permitted here: ") + std::strerror(errno));
        }
        if (setup.user) {
            const auto gid = static_cast<gid_t>(*setup.user);
            // Groups go before the user: after setresuid to an ordinary user, the right to change
            // them is gone.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*setup.user, *setup.user, *setup.user) != 0) {
                report('U',
                       std::string("cannot drop to an ordinary user: ") + std::strerror(errno));
            }
        }
        report('R', code());
    });
    // Even an empty result arrives as "R", so no output at all means the child ended before
    // reporting.
    if (child.out.empty()) {
        return {"the child ended without a report (status " + std::to_string(child.status) + ")",
                {},
                child.err};
    }
    if (child.out[0] == 'U') {
        return {child.out.substr(1), {}, child.err};
    }
    return {{}, child.out.substr(1), child.err};
}

std::string packList(const std::vector<std::string>& items) {
    std::string packed;
    // The items "ab" and "" become "2:ab0:"; the length lets an item hold colons itself.
    for (const std::string& item : items) {
        packed += std::to_string(item.size()) + ":" + item;
    }
    return packed;
}

std::string packList(const std::vector<std::string_view>& items) {
    return packList(std::vector<std::string>(items.begin(), items.end()));
}

std::vector<std::string> unpackList(const std::string& packed) {
    std::vector<std::string> items;
    std::size_t at = 0;
    // For "2:ab0:" the position moves from 0 to 4 to 6, and an empty string gives an empty list.
    while (at < packed.size()) {
        const std::size_t colon = packed.find(':', at);
        const std::size_t size = std::stoul(packed.substr(at, colon - at));
        items.push_back(packed.substr(colon + 1, size));
        at = colon + 1 + size;
    }
    return items;
}

}  // namespace kelvane::test
