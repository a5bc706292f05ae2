#include "issuing/early_server_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/allowed_cpus.h"
#include "identity/dns_names.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::TempDir;
using test::writeFile;

// When the SAN list is read, seen through a list that changes right after
// start(): the names come from the list as it was then only if start() read
// it. With no worker the server step reads it; from 3 workers on, with no CPU
// spare beside them, start() reads it on the calling thread.
TEST(EarlyServerInputs, TheSanListIsReadInStartOnlyWhereTheCaStepWouldOtherwiseWait) {
    const unsigned cpus = allowedCpuCount();
    struct Case {
        const char* name;
        unsigned workers;
        bool readInStart;
    };
    const std::vector<Case> cases = {
        {"no worker", 0, false},
        {"two workers on at most two CPUs", 2, false},
        {"as many workers as CPUs, at least 3", std::max(3u, cpus), true},
    };
    for (const Case& c : cases) {
        if (c.workers == 2 && cpus > 2) {
            continue;  // with a spare CPU the gathering has a thread of its own
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string san = dir / "Vornel_SAN.txt";
        writeFile(san, "before.lan\n");
        EarlyServerInputs early(san, c.workers);
        early.start();
        writeFile(san, "after.lan\n");
        ServerInputs inputs = early.take();
        const DnsNameList names = early.takeDnsNames(inputs);
        ASSERT_EQ(names.names.size(), 3u);
        EXPECT_EQ(names.names[0], inputs.hostname);
        EXPECT_EQ(names.names[1], "localhost");
        EXPECT_EQ(names.names[2], c.readInStart ? "before.lan" : "after.lan");
        EXPECT_FALSE(inputs.ips.empty());  // 127.0.0.1 at least
    }
}

}  // namespace
}  // namespace kelvane
