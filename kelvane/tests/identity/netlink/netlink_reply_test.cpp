/*
 * Feeds hand-built datagrams to parseDumpReply and parseAttributes and checks how they are split
 * and judged. For a reply, the tests keep four outcomes apart: the messages collected, whether the
 * dump is done, whether it was interrupted, and whether the datagram is malformed or carries a
 * kernel error number. Corrupt input goes through an exactly sized heap copy where a read past the
 * end matters.
 */
#include "identity/netlink/netlink_reply.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "base/bytes.h"
#include "netlink_builder.h"

namespace kelvane {
namespace {

using test::concat;
using test::done;
using test::message;

// A message counts only when both its sequence number and its port match these; tests vary one at
// a time to build foreign answers.
constexpr std::uint32_t kSeq = 7;
constexpr std::uint32_t kPort = 4242;

// Parses a copy that ends exactly where the datagram ends, so that a read past
// it is caught by AddressSanitizer.
DumpReply parseExact(const Bytes& datagram) {
    auto copy = std::make_unique<std::uint8_t[]>(datagram.size());
    std::copy(datagram.begin(), datagram.end(), copy.get());
    DumpReply reply = parseDumpReply(ByteView(copy.get(), datagram.size()), kSeq, kPort);
    // The payloads point into the copy, so they are emptied before it is freed. Callers can still
    // count the messages and read their types, but not their contents.
    for (NetlinkMessage& m : reply.messages) {
        m.payload = {};  // the copy goes away
    }
    return reply;
}

Bytes link(std::uint16_t flags = NLM_F_MULTI) {
    return message(RTM_NEWLINK, flags, kSeq, kPort, test::linkPayload(1));
}

TEST(ParseDumpReply, MultipartMessagesAndDone) {
    const Bytes datagram = concat({link(), link(), done(kSeq, kPort)});
    DumpReply reply = parseDumpReply(datagram, kSeq, kPort);
    ASSERT_EQ(reply.messages.size(), 2u);
    EXPECT_EQ(reply.messages[0].type, RTM_NEWLINK);
    EXPECT_EQ(reply.messages[0].payload.size(), test::linkPayload(1).size());
    EXPECT_TRUE(reply.done);
    EXPECT_FALSE(reply.interrupted);
    EXPECT_FALSE(reply.malformed);
    EXPECT_EQ(reply.errorNumber, 0);

    // A datagram in the middle of the dump holds no NLMSG_DONE.
    reply = parseDumpReply(link(), kSeq, kPort);
    // The datagram was a temporary, so only counts and flags may be read from this reply, not
    // payload bytes.
    EXPECT_EQ(reply.messages.size(), 1u);
    EXPECT_FALSE(reply.done);
}

TEST(ParseDumpReply, OnlyAnswersToThisRequestCount) {
    // Two links are foreign, one by sequence number and one by port. The stale done must not stop
    // the parse either, or the one good link behind it would be lost and the count would be 0.
    const Bytes datagram =
        concat({message(RTM_NEWLINK, NLM_F_MULTI, kSeq - 1, kPort, test::linkPayload(9)),
                message(RTM_NEWLINK, NLM_F_MULTI, kSeq, kPort + 1, test::linkPayload(9)),
                done(kSeq - 1, kPort), link(), done(kSeq, kPort)});
    const DumpReply reply = parseDumpReply(datagram, kSeq, kPort);
    EXPECT_EQ(reply.messages.size(), 1u);
    EXPECT_TRUE(reply.done);
}

// The kernel sends a status as a negative errno and the reply holds it as a positive one, so
// -EMSGSIZE is expected as EMSGSIZE. An error message ends the reply just as done does, even when
// its status is 0 and it is a mere acknowledgement.
TEST(ParseDumpReply, KernelStatusAndFlags) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool done, interrupted;
        int errorNumber;
    } cases[] = {
        {"interrupted message", concat({link(NLM_F_MULTI | NLM_F_DUMP_INTR), done(kSeq, kPort)}),
         true, true, 0},
        {"interrupted done", done(kSeq, kPort, NLM_F_MULTI | NLM_F_DUMP_INTR), true, true, 0},
        {"done with a failure", done(kSeq, kPort, NLM_F_MULTI, -EMSGSIZE), true, false, EMSGSIZE},
        {"done without a status", message(NLMSG_DONE, NLM_F_MULTI, kSeq, kPort, {}), true, false,
         0},
        {"error", test::errorMessage(kSeq, kPort, -EPERM), true, false, EPERM},
        {"acknowledgement", test::errorMessage(kSeq, kPort, 0), true, false, 0},
        // INT_MIN has no positive counterpart; negating it was undefined.
        {"done with a status that is no errno",
         done(kSeq, kPort, NLM_F_MULTI, std::numeric_limits<int>::min()), true, false, EPROTO},
        {"error that is no errno", test::errorMessage(kSeq, kPort, std::numeric_limits<int>::min()),
         true, false, EPROTO},
        {"noop is passed over", concat({message(NLMSG_NOOP, 0, kSeq, kPort, {}), link()}), false,
         false, 0},
    };
    for (const Case& c : cases) {
        const DumpReply reply = parseExact(c.datagram);
        EXPECT_EQ(reply.done, c.done) << c.name;
        EXPECT_EQ(reply.interrupted, c.interrupted) << c.name;
        EXPECT_EQ(reply.errorNumber, c.errorNumber) << c.name;
        // A failure that the kernel reports in a well-formed message is not a malformed datagram.
        EXPECT_FALSE(reply.malformed) << c.name;
    }
}

TEST(ParseDumpReply, NothingAfterDoneIsUsed) {
    // The three trailing bytes are too few for a header and would count as malformed if the parser
    // went on past done.
    const DumpReply reply = parseExact(concat({done(kSeq, kPort), link(), Bytes{1, 2, 3}}));
    EXPECT_TRUE(reply.done);
    EXPECT_TRUE(reply.messages.empty());
    EXPECT_FALSE(reply.malformed);
}

// Every cut of a good datagram, and lengths that lie, end as malformed (or
// as the messages that fit) without a read past the end.
TEST(ParseDumpReply, ShortAndCorruptDatagrams) {
    const Bytes good = concat({link(), link(), done(kSeq, kPort)});
    for (std::size_t size = 0; size < good.size(); ++size) {
        const DumpReply reply = parseExact(test::prefix(good, size));
        EXPECT_FALSE(reply.done) << size;
        // Cuts at 0, one and two link lengths fall between messages and leave a clean but
        // unfinished reply. Any other cut splits a message.
        EXPECT_EQ(reply.malformed, size % link().size() != 0) << size;
    }

    // The length is the first field of nlmsghdr, so this overwrites the length of the first
    // message. The bytes are taken by value and the caller's stay as they were.
    auto withLength = [](Bytes bytes, std::uint32_t length) {
        std::memcpy(bytes.data(), &length, sizeof length);
        return bytes;
    };
    // The lengths are chosen for the ways a walk can go wrong: 15 is one less than the 16-byte
    // header, 0 would never advance, and 0xffffffff rounded up to a multiple of four wraps to 0 in
    // 32 bits.
    struct Case {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"length below the header", withLength(link(), 15)},
        {"length zero", withLength(link(), 0)},
        {"length past the end", withLength(link(), static_cast<std::uint32_t>(link().size() + 1))},
        {"huge length", withLength(link(), 0xffffffff)},
        {"remnant after a message", concat({link(), Bytes(8, 0)})},
        {"error without its status", message(NLMSG_ERROR, 0, kSeq, kPort, {1, 2})},
        {"overrun", message(NLMSG_OVERRUN, 0, kSeq, kPort, {})},
    };
    for (const Case& c : cases) {
        const DumpReply reply = parseExact(c.datagram);
        EXPECT_TRUE(reply.malformed) << c.name;
        EXPECT_FALSE(reply.done) << c.name;
    }
}

TEST(ParseDumpReply, LastMessageWithoutPadding) {
    // A 21-byte message whose padding is missing at the end of the datagram.
    Bytes datagram = message(RTM_NEWADDR, NLM_F_MULTI, kSeq, kPort, {1, 2, 3, 4, 5});
    // The 16-byte header and 5 payload bytes make 21, and the next aligned offset is 24. Stepping
    // there must not turn the 3 absent bytes into an error.
    datagram.resize(21);
    const DumpReply reply = parseExact(datagram);
    EXPECT_EQ(reply.messages.size(), 1u);
    EXPECT_FALSE(reply.malformed);
}

TEST(ParseAttributes, WalksAlignedAttributesAndRejectsCorruptOnes) {
    const Bytes area = concat({test::attribute(IFA_ADDRESS, {10, 0, 0, 1}),
                               test::attribute(IFA_LABEL, {'l', 'o', 0}),
                               test::attribute(IFA_LOCAL | NLA_F_NESTED, {10, 0, 0, 2})});
    const auto attributes = parseAttributes(area);
    ASSERT_TRUE(attributes);
    ASSERT_EQ(attributes->size(), 3u);
    EXPECT_EQ((*attributes)[1].type, IFA_LABEL);
    // The length without padding: the label takes 4 + 3 = 7 bytes and is padded to 8, yet its
    // value stays 3 bytes long.
    EXPECT_EQ((*attributes)[1].value.size(), 3u);
    // The nested flag shares the type field and has to be masked off before types are compared.
    EXPECT_EQ((*attributes)[2].type, IFA_LOCAL);

    EXPECT_TRUE(parseAttributes({}));
    // The area is three attributes of 8 bytes. A cut at 2 leaves half a header, 6 leaves a header
    // that promises 8 bytes, and 23 takes the last byte of the third value.
    for (std::size_t cut : {std::size_t{2}, std::size_t{6}, area.size() - 1}) {
        auto copy = std::make_unique<std::uint8_t[]>(cut);
        std::copy_n(area.begin(), cut, copy.get());
        EXPECT_FALSE(parseAttributes(ByteView(copy.get(), cut))) << cut;
    }
    Bytes lying = test::attribute(IFA_ADDRESS, {10, 0, 0, 1});
    lying[0] = 3;  // shorter than its own header
    EXPECT_FALSE(parseAttributes(lying));
}

}  // namespace
}  // namespace kelvane
