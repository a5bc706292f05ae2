/*
 * Probes once per process whether `unshare -un` succeeds and the shell finds ip, then hands the
 * cached answer to later callers.
 */
#include "network_namespaces.h"

#include <string>

#include "process.h"

namespace kelvane::test {

std::string namespacesUnavailable() {
    static const std::string why = [] {
        const ProcessResult unshare = runProcess({"unshare", "-un", "true"});
        if (unshare.status != 0) {
            return "new UTS and network namespaces are not permitted here (unshare -un: " +
                   unshare.err + "); this test needs root or CAP_SYS_ADMIN";
        }
        // `command -v` is built into the shell, so the lookup goes through /bin/sh.
        if (runProcess({"/bin/sh", "-c", "command -v ip"}).status != 0) {
            return std::string(
                "the ip command (iproute2) is missing; this test adds links with it");
        }
        return std::string();
    }();
    return why;
}

}  // namespace kelvane::test
