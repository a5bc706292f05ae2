// The host name query and the interface addresses against the real kernel, on
// machines built for each test in new UTS and network namespaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "identity/dns_names.h"
#include "identity/host_name.h"
#include "identity/interface_addresses.h"
#include "ip_text.h"
#include "isolated_run.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using ::testing::ElementsAre;

// A shell command that names the host in the new UTS namespace.
std::string setHostName(const std::string& name) {
    return "printf '%s' '" + name + "' > /proc/sys/kernel/hostname";
}

// Builds the namespaces with `setupCommand`, then returns the host name and the
// address texts, packed.
test::IsolatedOutcome identityIn(const std::string& setupCommand) {
    test::IsolationSetup setup;
    setup.newNamespaces = true;
    setup.setupCommand = setupCommand;
    return test::runIsolated(setup, [] {
        std::vector<std::string> items{queryHostName()};
        for (const std::string& ip : test::ipTexts(collectIPAddresses())) {
            items.push_back(ip);
        }
        return test::packList(items);
    });
}

TEST(Namespace, TypicalMachine) {
    const test::IsolatedOutcome outcome =
        identityIn(std::string(KELVANE_TYPICAL_MACHINE) + " true");
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_THAT(test::unpackList(outcome.result),
                ElementsAre("node7", "127.0.0.1", "::1", "192.168.1.20", "fe80::1", "172.17.0.1",
                            "127.0.0.1"));
}

TEST(Namespace, TypicalMachineDNSNames) {
    test::TempDir dir;
    const std::string file = dir / "Vornel_SAN.txt";
    test::writeFile(file, "alpha.lan\r\nbeta.lan\r\n");
    test::IsolationSetup setup;
    setup.newNamespaces = true;
    setup.setupCommand = std::string(KELVANE_TYPICAL_MACHINE) + " true";
    const test::IsolatedOutcome outcome = test::runIsolated(
        setup, [&] { return test::packList(collectDNSNames(file, queryHostName())); });
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_THAT(test::unpackList(outcome.result),
                ElementsAre("node7", "localhost", "alpha.lan", "beta.lan"));
    EXPECT_EQ(outcome.err, "");
}

TEST(Namespace, LoopbackDownGivesTheLoopbackAddressAlone) {
    const test::IsolatedOutcome outcome = identityIn(setHostName("bare"));
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_THAT(test::unpackList(outcome.result), ElementsAre("bare", "127.0.0.1"));
}

TEST(Namespace, PointToPointLinkGivesItsLocalEndOnly) {
    const test::IsolatedOutcome outcome =
        identityIn(setHostName("p2p") +
                   " && ip link add ptp0 type veth peer name ptp1 && "
                   "ip addr add 10.1.0.1 peer 10.1.0.2/32 dev ptp0");
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_THAT(test::unpackList(outcome.result), ElementsAre("p2p", "10.1.0.1", "127.0.0.1"));
}

TEST(Namespace, LinksThatAreDownAndSeveralAddressesPerLink) {
    const test::IsolatedOutcome outcome =
        identityIn(setHostName("multi") +
                   " && echo 1 > /proc/sys/net/ipv6/conf/default/addr_gen_mode && "
                   "ip link add br1 type bridge && ip addr add 10.0.0.1/8 dev br1 && "
                   "ip addr add 10.0.0.2/8 dev br1 && ip addr add 2001:db8::7/64 dev br1 nodad && "
                   "ip addr add 10.0.0.1/8 dev lo");
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_THAT(
        test::unpackList(outcome.result),
        ElementsAre("multi", "10.0.0.1", "10.0.0.1", "10.0.0.2", "2001:db8::7", "127.0.0.1"));
}

TEST(Namespace, HostNames) {
    const std::string name63(63, 'n');
    const std::string name64(64, 'm');  // the node name field then holds no NUL
    struct Case {
        std::string setName;
        std::string expected;
    } cases[] = {
        {"node7", "node7"},
        {"localhost", "localhost"},
        {name63, name63},
        {name64, name64},  // read from /proc/sys/kernel/hostname instead
    };
    for (const Case& c : cases) {
        test::IsolationSetup setup;
        setup.newNamespaces = true;
        setup.setupCommand = setHostName(c.setName);
        const test::IsolatedOutcome outcome = test::runIsolated(
            setup, [] { return test::packList(collectDNSNames("", queryHostName())); });
        KELVANE_REQUIRE_ISOLATION(outcome);
        EXPECT_THAT(test::unpackList(outcome.result), ElementsAre(c.expected, "localhost"))
            << c.setName.size() << " bytes";
    }
}

}  // namespace
}  // namespace kelvane
