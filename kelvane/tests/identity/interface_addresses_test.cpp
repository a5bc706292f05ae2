
#include <dirent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/interface_addresses.h"
#include "ip_text.h"
#include "scripted_kernel.h"

namespace kelvane {
namespace {

using testing::addressPayload;
using testing::attribute;
using ::testing::ElementsAre;
using testing::ipv4;
using testing::ipv6;

// The typical machine's tables, in the kernel's dump order: every IPv4 entry
// first, then every IPv6 one.
testing::KernelScript typicalMachine() {
    testing::KernelScript script;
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

std::vector<std::string> collect(testing::KernelScript& script) {
    return testing::ipTexts(collectIPAddresses([&]() -> std::unique_ptr<NetlinkChannel> {
        return std::make_unique<testing::ScriptedKernel>(script);
    }));
}

TEST(CollectIPAddresses, LinkByLinkInDumpOrderThenLoopback) {
    testing::KernelScript script = typicalMachine();
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                             "172.17.0.1", "127.0.0.1"));
    EXPECT_EQ(script.requests, 5);  // one link dump, one address dump per link
    EXPECT_EQ(script.channels, 1);
}

TEST(CollectIPAddresses, EntriesWithoutAnIPAddressAreLeftOut) {
    testing::KernelScript script = typicalMachine();
    script.addresses.insert(script.addresses.begin() + 1,
                            addressPayload(AF_INET, 1, {attribute(IFA_LABEL, {'l', 'o', 0})}));
    script.addresses.push_back(
        addressPayload(AF_PACKET, 3, {attribute(IFA_ADDRESS, Bytes(6, 0xaa))}));
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                             "172.17.0.1", "127.0.0.1"));
}

TEST(CollectIPAddresses, DuplicatesAreKept) {
    testing::KernelScript script;
    script.links = {2};
    script.addresses = {addressPayload(AF_INET, 2, {attribute(IFA_LOCAL, ipv4(10, 0, 0, 5))}),
                        addressPayload(AF_INET, 2, {attribute(IFA_LOCAL, ipv4(10, 0, 0, 5))})};
    EXPECT_THAT(collect(script), ElementsAre("10.0.0.5", "10.0.0.5", "127.0.0.1"));
}

TEST(CollectIPAddresses, NoChannelOrFailedLinkListingGivesLoopbackAlone) {
    EXPECT_THAT(testing::ipTexts(collectIPAddresses([] { return nullptr; })),
                ElementsAre("127.0.0.1"));

    testing::KernelScript script = typicalMachine();
    script.failingRequests = {1};
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1"));
}

TEST(CollectIPAddresses, AFailedAddressListingLeavesOutThatLinkAlone) {
    testing::KernelScript script = typicalMachine();
    script.failingRequests = {3};  // the dump for the second link (the peer, no addresses)
    script.silentRequests = {4};   // the dump for eth0 gets no reply
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "172.17.0.1", "127.0.0.1"));
    EXPECT_EQ(script.channels, 3);  // a fresh channel after each failed dump
}

TEST(CollectIPAddresses, InterruptedAddressDumpIsNotCountedTwice) {
    testing::KernelScript script = typicalMachine();
    script.interruptedRequests = {1, 3, 5};  // the link dump, lo's and the peer's
    EXPECT_THAT(collect(script), ElementsAre("127.0.0.1", "::1", "192.168.1.20", "fe80::1",
                                             "172.17.0.1", "127.0.0.1"));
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
    EXPECT_EQ(testing::ipText(ips.back()), "127.0.0.1");
    for (const Bytes& ip : ips) {
        EXPECT_EQ(ip.size(), 16u);
    }
}

}  // namespace
}  // namespace kelvane
