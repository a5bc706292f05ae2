// collectIPAddresses over a scripted kernel, and once over the real one.

#include <dirent.h>
#include <linux/if_addr.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "identity/interface_addresses.h"
#include "identity/netlink/netlink_dump.h"
#include "ip_text.h"
#include "netlink_builder.h"
#include "scripted_kernel.h"

namespace kelvane {
namespace {

using test::addressPayload;
using test::attribute;
using test::ipv4;
using test::ipv6;
using ::testing::ElementsAre;

// The typical machine's tables, in the kernel's dump order: every IPv4 entry
// first, then every IPv6 one.
test::KernelScript typicalMachine() {
    test::KernelScript script;
    script.links = {1, 2, 3, 4};  // lo, eth0's veth peer, eth0, docker0
    script.addresses = {
        addressPayload(
            AF_INET, 1,
            {attribute(IFA_ADDRESS, ipv4(127, 0, 0, 1)), attribute(IFA_LOCAL, ipv4(127, 0, 0, 1))}),
        addressPayload(AF_INET, 3,
                       {attribute(IFA_ADDRESS, ipv4(192, 168, 1, 20)),
                        attribute(IFA_LOCAL, ipv4(192, 168, 1, 20))}),
        addressPayload(AF_INET, 4,
                       {attribute(IFA_ADDRESS, ipv4(172, 17, 0, 1)),
                        attribute(IFA_LOCAL, ipv4(172, 17, 0, 1))}),
        addressPayload(AF_INET6, 1, {attribute(IFA_ADDRESS, ipv6("::1"))}),
        addressPayload(AF_INET6, 3, {attribute(IFA_ADDRESS, ipv6("fe80::1"))}),
    };
    return script;
}

std::vector<std::string> collect(test::KernelScript& script) {
    return test::ipTexts(collectIPAddresses([&]() -> std::unique_ptr<NetlinkChannel> {
        return std::make_unique<test::ScriptedKernel>(script);
    }));
}

// Each behaviour holds alike whether the kernel refuses strict checking (the
// whole table per link), filters by ifa_index, or accepts strict checking and
// ignores the index.
class CollectIPAddresses : public ::testing::TestWithParam<test::StrictCheck> {
  protected:
    test::KernelScript machine() {
        test::KernelScript script = typicalMachine();
        script.strictCheck = GetParam();
        return script;
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, CollectIPAddresses,
                         ::testing::Values(test::StrictCheck::kRefused,
                                           test::StrictCheck::kFiltering,
                                           test::StrictCheck::kIgnoringIndex),
                         [](const ::testing::TestParamInfo<test::StrictCheck>& kernel) {
                             return std::string(test::strictCheckName(kernel.param));
                         });

TEST_P(CollectIPAddresses, LinkByLinkInDumpOrderThenLoopback) {
    test::KernelScript script = machine();
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                             "172.17.0.1", "127.0.0.1"));
    EXPECT_EQ(script.requests, 5);  // one link dump, one address dump per link
    EXPECT_EQ(script.channels, 1);
}

// Entries of several links alternate in the table, as they do when one link's
// entries of each family stand together: each link keeps the order of its own.
TEST_P(CollectIPAddresses, InterleavedEntriesKeepTheirOrderWithinEachLink) {
    test::KernelScript script;
    script.strictCheck = GetParam();
    script.links = {1, 7, 3, 5};
    script.addresses = {
        addressPayload(AF_INET, 3, {attribute(IFA_LOCAL, ipv4(10, 3, 0, 1))}),
        addressPayload(AF_INET, 1, {attribute(IFA_LOCAL, ipv4(127, 0, 0, 1))}),
        addressPayload(AF_INET, 5, {attribute(IFA_LOCAL, ipv4(10, 5, 0, 1))}),
        addressPayload(AF_INET, 3, {attribute(IFA_LOCAL, ipv4(10, 3, 0, 2))}),
        addressPayload(AF_INET, 9, {attribute(IFA_LOCAL, ipv4(10, 9, 0, 1))}),  // no such link
        addressPayload(AF_INET6, 5, {attribute(IFA_ADDRESS, ipv6("2001:db8:5::1"))}),
        addressPayload(AF_INET6, 1, {attribute(IFA_ADDRESS, ipv6("::1"))}),
        addressPayload(AF_INET6, 3, {attribute(IFA_ADDRESS, ipv6("2001:db8:3::1"))}),
        addressPayload(AF_INET, 5, {attribute(IFA_LOCAL, ipv4(10, 5, 0, 2))}),
        addressPayload(AF_INET6, 3, {attribute(IFA_ADDRESS, ipv6("fe80::3"))}),
    };
    EXPECT_THAT(collect(script),
                ElementsAre("127.0.0.1", "::1", "10.3.0.1", "10.3.0.2", "2001:db8:3::1", "fe80::3",
                            "10.5.0.1", "2001:db8:5::1", "10.5.0.2", "127.0.0.1"));
}

TEST_P(CollectIPAddresses, EntriesWithoutAnIPAddressAreLeftOut) {
    test::KernelScript script = machine();
    script.addresses.insert(script.addresses.begin() + 1,
                            addressPayload(AF_INET, 1, {attribute(IFA_LABEL, {'l', 'o', 0})}));
    script.addresses.push_back(
        addressPayload(AF_PACKET, 3, {attribute(IFA_ADDRESS, Bytes(6, 0xaa))}));
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                             "172.17.0.1", "127.0.0.1"));
}

TEST_P(CollectIPAddresses, DuplicatesAreKept) {
    test::KernelScript script;
    script.strictCheck = GetParam();
    script.links = {2};
    script.addresses = {addressPayload(AF_INET, 2, {attribute(IFA_LOCAL, ipv4(10, 0, 0, 5))}),
                        addressPayload(AF_INET, 2, {attribute(IFA_LOCAL, ipv4(10, 0, 0, 5))})};
    EXPECT_THAT(collect(script), ElementsAre("10.0.0.5", "10.0.0.5", "127.0.0.1"));
}

TEST_P(CollectIPAddresses, NoChannelOrFailedLinkListingGivesLoopbackAlone) {
    EXPECT_THAT(test::ipTexts(collectIPAddresses([] { return nullptr; })),
                ElementsAre("127.0.0.1"));

    test::KernelScript script = machine();
    script.failingRequests = {1};
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1"));
}

TEST_P(CollectIPAddresses, AFailedAddressListingLeavesOutThatLinkAlone) {
    test::KernelScript script = machine();
    script.failingRequests = {3};  // the dump for the second link (the peer, no addresses)
    script.silentRequests = {4};   // the dump for eth0 gets no reply
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "172.17.0.1", "127.0.0.1"));
    EXPECT_EQ(script.channels, 3);  // a fresh channel after each failed dump
}

// A link removed between the link dump and its own address dump has no
// addresses left; a filtering kernel says so with ENODEV. Either way it
// contributes nothing and the links after it are listed as usual.
TEST_P(CollectIPAddresses, ALinkGoneBeforeItsAddressDumpContributesNothing) {
    test::KernelScript script = machine();
    script.vanishingLinks = {3};
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "172.17.0.1", "127.0.0.1"));
}

TEST_P(CollectIPAddresses, InterruptedAddressDumpIsNotCountedTwice) {
    test::KernelScript script = machine();
    script.interruptedRequests = {1, 3, 5};  // the link dump, lo's and the peer's
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                             "172.17.0.1", "127.0.0.1"));
}

// What each kind of kernel is asked, and what it sends back.
TEST(CollectIPAddressesRequests, AskForOneLinkWhereTheKernelChecksStrictly) {
    struct Case {
        test::StrictCheck strictCheck;
        std::vector<std::uint32_t> askedIndexes;
        std::size_t entriesSent;
    } cases[] = {
        {test::StrictCheck::kRefused, {0, 0, 0, 0}, 4 * 5},  // the whole table per link
        {test::StrictCheck::kFiltering, {1, 2, 3, 4}, 5},    // each entry once
        {test::StrictCheck::kIgnoringIndex, {1, 2, 3, 4}, 4 * 5},
    };
    for (const Case& c : cases) {
        test::KernelScript script = typicalMachine();
        script.strictCheck = c.strictCheck;
        EXPECT_EQ(collect(script).size(), 6u) << test::strictCheckName(c.strictCheck);
        EXPECT_EQ(script.addressRequestIndexes, c.askedIndexes)
            << test::strictCheckName(c.strictCheck);
        EXPECT_EQ(script.addressEntriesSent, c.entriesSent) << test::strictCheckName(c.strictCheck);
    }
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr) {
            ++count;
        }
        ::closedir(fds);
    }
    return count;
}

// Against the kernel of the machine the tests run on (no privilege needed).
TEST(CollectIPAddresses, RealKernelEndsWithLoopbackAndLeavesNoDescriptorOpen) {
    const std::size_t before = openDescriptors();
    const std::vector<Bytes> ips = collectIPAddresses();
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_FALSE(ips.empty());
    EXPECT_EQ(test::ipText(ips.back()), "127.0.0.1");
    for (const Bytes& ip : ips) {
        EXPECT_EQ(ip.size(), 16u);
    }
}

}  // namespace
}  // namespace kelvane
