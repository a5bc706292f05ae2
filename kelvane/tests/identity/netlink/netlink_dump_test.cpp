/*
 * Runs dumpTable against in-memory channels and checks what it visits, when it asks again and
 * which error it reports. The scripted tests choose by request number which dumps are interrupted,
 * refused or left unanswered, then read the script's counters afterwards, which works because the
 * kernel holds the script by reference. Two small channels defined here add a reply cut short and
 * a plain record of the bytes sent.
 */
#include "identity/netlink/netlink_dump.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "identity/netlink/rtnetlink_entries.h"
#include "netlink_builder.h"
#include "scripted_kernel.h"

namespace kelvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The restart callback of a dump whose visitor keeps nothing to start over.
void nothingToRestart() {}

struct LinkDump {
    Status status;
    std::vector<std::uint32_t> links;
    int restarts = 0;
};

LinkDump dumpLinks(NetlinkChannel& channel) {
    LinkDump dump;
    dump.status = dumpTable(
        channel, {RTM_GETLINK, RTM_NEWLINK},
        [&] {
            // Runs at the first attempt too, so an undisturbed dump ends with 1 restart. Clearing
            // the list keeps links from a dropped attempt out of the next one.
            ++dump.restarts;
            dump.links.clear();
        },
        [&](ByteView payload) { dump.links.push_back(linkIndex(payload).value_or(0)); });
    return dump;
}

TEST(DumpTable, ReadsAMultipartReplyToDoneAndSkipsStaleAnswers) {
    test::KernelScript script;
    // With the stale answer and the done message this makes seven messages, two to a datagram: 99
    // and 1, 2 and 3, 4 and 5, then done alone. The 99 carries the previous sequence number and
    // must not be visited.
    script.links = {1, 2, 3, 4, 5};
    test::ScriptedKernel kernel(script);
    const LinkDump dump = dumpLinks(kernel);
    EXPECT_TRUE(dump.status);
    EXPECT_THAT(dump.links, ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(dump.restarts, 1);
    EXPECT_EQ(script.requests, 1);
}

TEST(DumpTable, OnlyMessagesOfTheReplyTypeAreVisited) {
    test::KernelScript script;
    script.links = {1, 2};
    test::ScriptedKernel kernel(script);
    int visited = 0;
    // The kernel sends RTM_NEWLINK while the caller waits for RTM_NEWADDR. The dump still
    // succeeds, because the done message ends it.
    EXPECT_TRUE(dumpTable(kernel, {RTM_GETLINK, RTM_NEWADDR}, nothingToRestart,
                          [&](ByteView) { ++visited; }));
    EXPECT_EQ(visited, 0);
}

TEST(DumpTable, AnInterruptedDumpIsRequestedAgain) {
    test::KernelScript script;
    script.links = {1, 2, 3};
    // The scripted kernel flags only the done message, so the links of attempts 1 and 2 arrive
    // before the interruption can be known.
    script.interruptedRequests = {1, 2};
    test::ScriptedKernel kernel(script);
    const LinkDump dump = dumpLinks(kernel);
    EXPECT_TRUE(dump.status);
    EXPECT_THAT(dump.links, ElementsAre(1, 2, 3));  // the partial attempts are dropped
    EXPECT_EQ(dump.restarts, 3);
    EXPECT_EQ(script.requests, 3);
}

TEST(DumpTable, GivesUpWhenEveryAttemptIsInterrupted) {
    test::KernelScript script;
    script.links = {1};
    // The count has to be at least kDumpAttempts, or a later request would succeed and the dump
    // would not fail.
    for (int i = 1; i <= 100; ++i) {
        script.interruptedRequests.insert(i);
    }
    test::ScriptedKernel kernel(script);
    const LinkDump dump = dumpLinks(kernel);
    ASSERT_FALSE(dump.status);
    EXPECT_EQ(dump.status.error().text(), "netlink dump: interrupted system call");
    EXPECT_EQ(script.requests, kDumpAttempts);
}

TEST(DumpTable, KernelErrorAndMissingReplyFail) {
    test::KernelScript script;
    script.links = {1};
    // Requests are numbered across the three dumps below. A retry after EBUSY would become the
    // silent request 2 and end in the recvmsg error, so the text checked also shows that a kernel
    // error is not retried.
    script.failingRequests = {1};
    script.silentRequests = {2};
    test::ScriptedKernel kernel(script);
    LinkDump dump = dumpLinks(kernel);
    ASSERT_FALSE(dump.status);
    EXPECT_EQ(dump.status.error().text(), "netlink dump: device or resource busy");

    dump = dumpLinks(kernel);
    ASSERT_FALSE(dump.status);
    EXPECT_EQ(dump.status.error().text(), "recvmsg: resource temporarily unavailable");

    dump = dumpLinks(kernel);  // a fresh sequence number: the channel works again
    EXPECT_TRUE(dump.status);
    EXPECT_THAT(dump.links, ElementsAre(1));
}

// A reply whose lengths do not fit fails the dump instead of being half read.
class CorruptKernel final : public NetlinkChannel {
  public:
    Status send(ByteView request) override {
        // The reply has to carry the request's sequence number, or it would be passed over as an
        // answer to something else.
        std::memcpy(&sequence_, request.data() + offsetof(nlmsghdr, nlmsg_seq), sizeof sequence_);
        reply_ = test::message(RTM_NEWLINK, NLM_F_MULTI, sequence_, port(), test::linkPayload(1));
        // Alignment padding is at most 3 bytes, so cutting 5 is sure to remove bytes that the
        // header's length counts.
        reply_.resize(reply_.size() - 5);
        return {};
    }
    Status receive(ByteView& datagram) override {
        datagram = reply_;
        return {};
    }
    std::uint32_t port() const override { return 5; }
    bool strictChecking() const override { return false; }

  private:
    std::uint32_t sequence_ = 0;
    Bytes reply_;
};

TEST(DumpTable, MalformedReplyFails) {
    CorruptKernel kernel;
    const LinkDump dump = dumpLinks(kernel);
    ASSERT_FALSE(dump.status);
    EXPECT_EQ(dump.status.error().text(), "netlink dump: malformed reply");
    EXPECT_THAT(dump.links, IsEmpty());
}

// Records the requests sent to it and never answers.
class RecordingChannel final : public NetlinkChannel {
  public:
    Status send(ByteView request) override {
        requests.emplace_back(request.begin(), request.end());
        return {};
    }
    Status receive(ByteView&) override { return Error("recvmsg: no reply"); }
    std::uint32_t port() const override { return 5; }
    bool strictChecking() const override { return true; }

    std::vector<Bytes> requests;
};

// The requests byte for byte: the family header is zero but for ifa_index,
// as a strictly checking kernel demands, so that the same request serves a
// kernel that checks loosely.
TEST(DumpTable, RequestsCarryTheirFamilyHeader) {
    ifaddrmsg link7{};
    link7.ifa_index = 7;
    Bytes link7Header;
    test::appendStruct(link7Header, link7);
    struct Case {
        const char* name;
        DumpRequest request;
        Bytes expected;
    } cases[] = {
        {"links",
         {RTM_GETLINK, RTM_NEWLINK},
         test::message(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 1, 0, Bytes(sizeof(ifinfomsg), 0))},
        {"the whole address table",
         {RTM_GETADDR, RTM_NEWADDR},
         test::message(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, 1, 0, Bytes(sizeof(ifaddrmsg), 0))},
        {"the addresses of link 7",
         {RTM_GETADDR, RTM_NEWADDR, 7},
         test::message(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, 1, 0, link7Header)},
    };
    for (const Case& c : cases) {
        // Each expected request has sequence number 1, so each case needs a channel of its own.
        RecordingChannel channel;
        EXPECT_FALSE(dumpTable(channel, c.request, nothingToRestart, [](ByteView) {})) << c.name;
        ASSERT_EQ(channel.requests.size(), 1u) << c.name;
        EXPECT_EQ(channel.requests[0], c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kelvane
