// The host name query and the interface addresses against the real kernel, on
// machines built for each test in new UTS and network namespaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/rtnetlink.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "identity/dns_names.h"
#include "identity/host_name.h"
#include "identity/interface_addresses.h"
#include "identity/netlink/netlink_dump.h"
#include "identity/netlink/route_socket.h"
#include "identity/netlink/rtnetlink_entries.h"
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

// The two ways in which the address table is read: as this kernel answers
// (Linux 4.20 and later check strictly and send one link's entries per dump),
// and with strict checking refused, as older kernels do (the whole table per
// dump). Every machine below must give the same lists both ways.
enum class AddressDumps { kAsTheKernelAnswers, kStrictCheckingRefused };
constexpr AddressDumps kBothWays[] = {AddressDumps::kAsTheKernelAnswers,
                                      AddressDumps::kStrictCheckingRefused};

const char* nameOf(AddressDumps way) {
    return way == AddressDumps::kAsTheKernelAnswers ? "as the kernel answers"
                                                    : "with strict checking refused";
}

// New namespaces built by setupCommand, their address table read the given way.
test::IsolationSetup machine(const std::string& setupCommand, AddressDumps way) {
    test::IsolationSetup setup;
    setup.newNamespaces = true;
    setup.setupCommand = setupCommand;
    setup.refuseStrictChecking = way == AddressDumps::kStrictCheckingRefused;
    return setup;
}

struct Identity {
    test::IsolatedOutcome outcome;
    bool strictChecking = false;     // what a route socket in the child reported
    std::vector<std::string> items;  // the host name, then the address texts
};

// Builds the namespaces with `setupCommand`, then collects the host name and
// the addresses there.
Identity identityIn(const std::string& setupCommand, AddressDumps way) {
    Identity identity;
    identity.outcome = test::runIsolated(machine(setupCommand, way), [] {
        const std::unique_ptr<RouteSocket> socket = RouteSocket::open();
        std::vector<std::string> items{socket && socket->strictChecking() ? "strict" : "loose",
                                       queryHostName()};
        for (const std::string& ip : test::ipTexts(collectIPAddresses())) {
            items.push_back(ip);
        }
        return test::packList(items);
    });
    identity.items = test::unpackList(identity.outcome.result);
    if (!identity.items.empty()) {
        identity.strictChecking = identity.items.front() == "strict";
        identity.items.erase(identity.items.begin());
    }
    return identity;
}

// The machine that `setupCommand` builds gives `expected` both ways.
#define EXPECT_IDENTITY_BOTH_WAYS(setupCommand, expected)                        \
    for (const AddressDumps way : kBothWays) {                                   \
        const Identity identity = identityIn(setupCommand, way);                 \
        KELVANE_REQUIRE_ISOLATION(identity.outcome);                             \
        EXPECT_THAT(identity.items, expected) << nameOf(way);                    \
        if (way == AddressDumps::kStrictCheckingRefused) {                       \
            EXPECT_FALSE(identity.strictChecking) << "the refusal did not take"; \
        }                                                                        \
    }

TEST(Namespace, TypicalMachine) {
    EXPECT_IDENTITY_BOTH_WAYS(std::string(KELVANE_TYPICAL_MACHINE) + " true",
                              ElementsAre("node7", "127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                          "172.17.0.1", "127.0.0.1"));
}

TEST(Namespace, TypicalMachineDNSNames) {
    test::TempDir dir;
    const std::string file = dir / "Vornel_SAN.txt";
    test::writeFile(file, "alpha.lan\r\nbeta.lan\r\n");
    test::IsolationSetup setup;
    setup.newNamespaces = true;
    setup.setupCommand = std::string(KELVANE_TYPICAL_MACHINE) + " true";
    const test::IsolatedOutcome outcome = test::runIsolated(
        setup, [&] { return test::packList(collectDNSNames(file, queryHostName()).views()); });
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_THAT(test::unpackList(outcome.result),
                ElementsAre("node7", "localhost", "alpha.lan", "beta.lan"));
    EXPECT_EQ(outcome.err, "");
}

TEST(Namespace, LoopbackDownGivesTheLoopbackAddressAlone) {
    EXPECT_IDENTITY_BOTH_WAYS(setHostName("bare"), ElementsAre("bare", "127.0.0.1"));
}

TEST(Namespace, PointToPointLinkGivesItsLocalEndOnly) {
    EXPECT_IDENTITY_BOTH_WAYS(setHostName("p2p") +
                                  " && ip link add ptp0 type veth peer name ptp1 && "
                                  "ip addr add 10.1.0.1 peer 10.1.0.2/32 dev ptp0",
                              ElementsAre("p2p", "10.1.0.1", "127.0.0.1"));
}

TEST(Namespace, LinksThatAreDownAndSeveralAddressesPerLink) {
    EXPECT_IDENTITY_BOTH_WAYS(
        setHostName("multi") +
            " && echo 1 > /proc/sys/net/ipv6/conf/default/addr_gen_mode && "
            "ip link add br1 type bridge && ip addr add 10.0.0.1/8 dev br1 && "
            "ip addr add 10.0.0.2/8 dev br1 && ip addr add 2001:db8::7/64 dev br1 nodad && "
            "ip addr add 10.0.0.1/8 dev lo",
        ElementsAre("multi", "10.0.0.1", "10.0.0.1", "10.0.0.2", "2001:db8::7", "127.0.0.1"));
}

// Five links whose addresses are added by turns, so that in the whole table,
// which holds every IPv4 entry before every IPv6 one, the entries of the links
// alternate. Indexes: lo 1, vb0 2, va0 3, br0 4, vb1 5, va1 6.
const char* const kInterleavedMachine =
    "printf interleaved > /proc/sys/kernel/hostname && "
    "echo 1 > /proc/sys/net/ipv6/conf/default/addr_gen_mode && "
    "ip link set lo up && "
    "ip link add va0 type veth peer name vb0 && ip link add br0 type bridge && "
    "ip link add va1 type veth peer name vb1 && "
    "ip addr add 10.0.1.1/24 dev va0 && "
    "ip addr add 10.0.2.1/24 dev br0 && "
    "ip addr add 2001:db8:1::1/64 dev va0 nodad && "
    "ip addr add 10.0.3.1/24 dev vb0 && "
    "ip addr add 10.0.1.2/24 dev va0 && "
    "ip addr add 2001:db8:2::1/64 dev br0 nodad && "
    "ip addr add 10.0.4.1/24 dev va1 && "
    "ip addr add 2001:db8:3::1/64 dev vb0 nodad && "
    "ip addr add 172.16.2.2/16 dev br0 && "
    "ip addr add 2001:db8:1::2/64 dev va0 nodad && "
    "ip addr add 127.0.0.2/8 dev lo && "
    "ip link set va0 up && ip link set vb0 up";

TEST(Namespace, InterleavedAddressesOfSeveralLinks) {
    EXPECT_IDENTITY_BOTH_WAYS(
        kInterleavedMachine,
        ElementsAre("interleaved", "127.0.0.1", "127.0.0.2", "::1",            // lo
                    "10.0.3.1", "2001:db8:3::1",                               // vb0
                    "10.0.1.1", "10.0.1.2", "2001:db8:1::2", "2001:db8:1::1",  // va0
                    "10.0.2.1", "172.16.2.2", "2001:db8:2::1",                 // br0
                    "10.0.4.1",                                                // va1
                    "127.0.0.1"));
}

// The kernel itself filters: a strictly checked dump with ifa_index holds that
// link's entries alone, in the order of the whole table; without strict
// checking (refused, or a kernel before 4.20) the same request gives the whole
// table.
TEST(Namespace, AStrictlyCheckedDumpHoldsTheAskedLinksEntriesAlone) {
    for (const AddressDumps way : kBothWays) {
        const test::IsolatedOutcome outcome =
            test::runIsolated(machine(kInterleavedMachine, way), [] {
                // For each of the links 0 (none) to 6: the index of every entry.
                const std::unique_ptr<RouteSocket> socket = RouteSocket::open();
                std::vector<std::string> dumps{socket && socket->strictChecking() ? "strict"
                                                                                  : "loose"};
                for (std::uint32_t link = 0; socket && link <= 6; ++link) {
                    std::string indexes;
                    const Status dumped = dumpTable(
                        *socket, {RTM_GETADDR, RTM_NEWADDR, link}, [&] { indexes.clear(); },
                        [&](ByteView payload) {
                            const std::optional<AddressEntry> entry = parseAddressEntry(payload);
                            indexes += entry ? std::to_string(entry->interfaceIndex) : "?";
                        });
                    dumps.push_back(dumped ? indexes : dumped.error().text());
                }
                return test::packList(dumps);
            });
        KELVANE_REQUIRE_ISOLATION(outcome);
        const std::string whole = "1123344612334";  // IPv4 entries of all links, then IPv6
        const std::vector<std::string> dumps = test::unpackList(outcome.result);
        if (way == AddressDumps::kStrictCheckingRefused || dumps.empty() || dumps[0] != "strict") {
            EXPECT_THAT(dumps,
                        ElementsAre("loose", whole, whole, whole, whole, whole, whole, whole))
                << nameOf(way);
        } else {
            EXPECT_THAT(dumps, ElementsAre("strict", whole, "111", "22", "3333", "444", "", "6"));
        }
    }
}

// 150 veth pairs, each end with an IPv4 address of its own; the links stay
// down, so no IPv6 link-local address comes and goes while the test runs.
constexpr const char* kManyLinksMachine =
    "i=0; while [ $i -lt 150 ]; do "
    "echo \"link add va$i type veth peer name vb$i\"; "
    "echo \"addr add 10.2.$i.1/24 dev va$i\"; "
    "echo \"addr add 10.3.$i.1/24 dev vb$i\"; "
    "i=$((i + 1)); done | ip -batch -";

// With many links the address dumps may be shared among threads, each taking
// consecutive links on a channel of its own: the list is the one a single
// thread gives, entry for entry.
TEST(Namespace, ManyLinksGiveTheSameListWhenThreadsShareTheDumps) {
    for (const AddressDumps way : kBothWays) {
        const test::IsolatedOutcome outcome =
            test::runIsolated(machine(kManyLinksMachine, way), [] {
                std::vector<std::string> lists;
                for (const unsigned extraThreads : {0u, 1u, 4u}) {
                    std::string list;
                    for (const std::string& ip : test::ipTexts(collectIPAddresses(extraThreads))) {
                        list += ip + " ";
                    }
                    lists.push_back(list);
                }
                return test::packList(lists);
            });
        KELVANE_REQUIRE_ISOLATION(outcome);
        const std::vector<std::string> lists = test::unpackList(outcome.result);
        ASSERT_EQ(lists.size(), 3u) << nameOf(way);
        EXPECT_EQ(lists[1], lists[0]) << nameOf(way);
        EXPECT_EQ(lists[2], lists[0]) << nameOf(way);
        // Each pair's peer end comes first (it has the lower index), lo is
        // down and bare, and 127.0.0.1 closes the list.
        std::string expected;
        for (int i = 0; i < 150; ++i) {
            expected += "10.3." + std::to_string(i) + ".1 10.2." + std::to_string(i) + ".1 ";
        }
        expected += "127.0.0.1 ";
        EXPECT_EQ(lists[0], expected) << nameOf(way);
    }
}

// Strict checking is there from Linux 4.20; the refusal takes it away.
TEST(Namespace, RouteSocketsCheckStrictlyUnlessRefused) {
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(system.release, "%d.%d", &major, &minor), 2) << system.release;
    const bool strictKernel = major > 4 || (major == 4 && minor >= 20);
    for (const AddressDumps way : kBothWays) {
        test::IsolationSetup setup;
        setup.refuseStrictChecking = way == AddressDumps::kStrictCheckingRefused;
        const test::IsolatedOutcome outcome = test::runIsolated(setup, [] {
            const std::unique_ptr<RouteSocket> socket = RouteSocket::open();
            return std::string(!socket                    ? "no socket"
                               : socket->strictChecking() ? "strict"
                                                          : "loose");
        });
        KELVANE_REQUIRE_ISOLATION(outcome);
        EXPECT_EQ(outcome.result,
                  strictKernel && way == AddressDumps::kAsTheKernelAnswers ? "strict" : "loose")
            << nameOf(way) << " on Linux " << system.release;
    }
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
            setup, [] { return test::packList(collectDNSNames("", queryHostName()).views()); });
        KELVANE_REQUIRE_ISOLATION(outcome);
        EXPECT_THAT(test::unpackList(outcome.result), ElementsAre(c.expected, "localhost"))
            << c.setName.size() << " bytes";
    }
}

// The kernel's node name comes first; /proc/sys/kernel/hostname, here a file
// bind-mounted over it or hidden under an empty file system, is read only when
// the node name is empty or too long (64 bytes leave the field without a NUL).
TEST(Namespace, TheNodeNameComesBeforeTheHostNameFile) {
    const std::string name64(64, 'm');
    struct Case {
        std::string nodeName;
        std::optional<std::string> file;  // nothing: /proc/sys/kernel/hostname absent
        std::string expected;
    } cases[] = {
        {"node7", "from-file\n", "node7"},
        {"node7", std::nullopt, "node7"},
        {name64, "from-file\n", "from-file"},
        {name64, "from-file", "from-file"},
        {name64, "two\n\n", "two\n"},  // one LF dropped
        {name64, "", ""},
        {name64, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string file = dir / "hostname";
        std::string command = setHostName(c.nodeName);
        if (c.file) {
            test::writeFile(file, *c.file);
            command += " && mount --bind " + file + " /proc/sys/kernel/hostname";
        } else {
            command += " && mount -t tmpfs none /proc/sys && ! test -e /proc/sys/kernel/hostname";
        }
        test::IsolationSetup setup;
        setup.newNamespaces = true;
        setup.newMountNamespace = true;
        setup.setupCommand = command;
        const test::IsolatedOutcome outcome =
            test::runIsolated(setup, [] { return queryHostName(); });
        KELVANE_REQUIRE_ISOLATION(outcome);
        EXPECT_EQ(outcome.result, c.expected) << c.nodeName.size() << "-byte node name, file "
                                              << (c.file ? "\"" + *c.file + "\"" : "absent");
    }
}

// A thread that cannot open a channel of its own (descriptors run out) leaves
// its links to the calling thread: the list is still the whole one.
TEST(Namespace, ManyLinksGiveTheWholeListWhenHelpersGetNoChannel) {
    const test::IsolatedOutcome outcome =
        test::runIsolated(machine(kManyLinksMachine, AddressDumps::kAsTheKernelAnswers), [] {
            const std::thread::id caller = std::this_thread::get_id();
            const ChannelOpener callerOnly = [caller]() -> std::unique_ptr<NetlinkChannel> {
                if (std::this_thread::get_id() != caller) {
                    return nullptr;
                }
                return RouteSocket::open();
            };
            std::vector<std::string> lists;
            for (const unsigned extraThreads : {0u, 4u}) {
                std::string list;
                for (const std::string& ip :
                     test::ipTexts(collectIPAddresses(callerOnly, extraThreads))) {
                    list += ip + " ";
                }
                lists.push_back(list);
            }
            return test::packList(lists);
        });
    KELVANE_REQUIRE_ISOLATION(outcome);
    const std::vector<std::string> lists = test::unpackList(outcome.result);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1], lists[0]);
    EXPECT_NE(lists[0].find("10.3.149.1 10.2.149.1 127.0.0.1"), std::string::npos) << lists[0];
}

}  // namespace
}  // namespace kelvane
