/*
 * Checks how address and link payloads become entries: which attribute supplies the address, what
 * form it is held in, and which payloads are refused. A payload that is cut short yields no entry
 * at all, while an intact one without a usable address yields an entry whose address is empty.
 * Callers have to tell these two apart.
 */
#include "identity/netlink/rtnetlink_entries.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "ip_text.h"
#include "netlink_builder.h"

namespace kelvane {
namespace {

using test::addressPayload;
using test::attribute;
using test::ipv4;
using test::ipv6;

// Parses an exactly sized heap copy, so that AddressSanitizer can catch a read past the payload.
// The copy is freed on return, so the entry has to own its address bytes.
std::optional<AddressEntry> parseExact(const Bytes& payload) {
    auto copy = std::make_unique<std::uint8_t[]>(payload.size());
    std::copy(payload.begin(), payload.end(), copy.get());
    return parseAddressEntry(ByteView(copy.get(), payload.size()));
}

TEST(ParseAddressEntry, TakesTheLocalAddressBeforeTheAddress) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string address;
    } cases[] = {
        {"ipv4 with both",
         addressPayload(AF_INET, 3,
                        {attribute(IFA_ADDRESS, ipv4(192, 168, 1, 20)),
                         attribute(IFA_LOCAL, ipv4(192, 168, 1, 20))}),
         "192.168.1.20"},
        {"point-to-point: the local end, not the peer",
         addressPayload(
             AF_INET, 3,
             {attribute(IFA_ADDRESS, ipv4(10, 1, 0, 2)), attribute(IFA_LOCAL, ipv4(10, 1, 0, 1))}),
         "10.1.0.1"},
        {"ipv6 with its address only",
         addressPayload(AF_INET6, 3, {attribute(IFA_ADDRESS, ipv6("fe80::1"))}), "fe80::1"},
        {"other attributes around it",
         addressPayload(
             AF_INET, 1,
             {attribute(IFA_LABEL, {'l', 'o', 0}), attribute(IFA_ADDRESS, ipv4(127, 0, 0, 1)),
              attribute(IFA_FLAGS, {0x80, 0, 0, 0})}),
         "127.0.0.1"},
        {"no address attribute", addressPayload(AF_INET, 3, {attribute(IFA_LABEL, {'x', 0})}),
         "<0 bytes>"},
        {"a family other than IPv4 and IPv6",
         addressPayload(AF_PACKET, 3, {attribute(IFA_ADDRESS, Bytes(6, 0xaa))}), "<0 bytes>"},
        {"ipv4 attribute too short", addressPayload(AF_INET, 3, {attribute(IFA_LOCAL, {10, 0})}),
         "<0 bytes>"},
        {"ipv6 attribute too short",
         addressPayload(AF_INET6, 3, {attribute(IFA_ADDRESS, Bytes(15, 1))}), "<0 bytes>"},
    };
    for (const Case& c : cases) {
        const std::optional<AddressEntry> entry = parseExact(c.payload);
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(test::ipText(entry->address), c.address) << c.name;
        // In ifaddrmsg four single-byte fields come before ifa_index, so byte 4 is its low byte on
        // a little-endian machine. That is the whole index only while the cases use indexes below
        // 256.
        EXPECT_EQ(entry->interfaceIndex, c.payload[4]) << c.name;
    }
}

TEST(ParseAddressEntry, IPv4IsHeldInMappedForm) {
    const auto entry =
        parseExact(addressPayload(AF_INET, 2, {attribute(IFA_LOCAL, ipv4(172, 17, 0, 1))}));
    ASSERT_TRUE(entry);
    // Ten zero bytes, two of 0xff and the four IPv4 bytes: ::ffff:172.17.0.1. Both families are
    // thus held in 16 bytes.
    EXPECT_EQ(entry->address, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 172, 17, 0, 1}));
}

TEST(ParseAddressEntry, ShortOrCorruptPayloads) {
    const Bytes good = addressPayload(AF_INET6, 3, {attribute(IFA_ADDRESS, ipv6("fe80::1"))});
    for (std::size_t size = 0; size < sizeof(ifaddrmsg); ++size) {
        EXPECT_FALSE(parseExact(test::prefix(good, size))) << size;
    }
    // Starts one past the 8-byte header, since a cut exactly there is valid and is checked below.
    // Longer cuts leave part of an attribute, which fails the whole entry.
    for (std::size_t size = sizeof(ifaddrmsg) + 1; size < good.size(); ++size) {
        EXPECT_FALSE(parseExact(test::prefix(good, size))) << size;
    }
    // The header alone: an entry without an address.
    const auto bare = parseExact(test::prefix(good, sizeof(ifaddrmsg)));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->address.empty());
}

TEST(LinkIndex, ReadsIfinfomsgAndRejectsShortPayloads) {
    const Bytes payload = test::linkPayload(42);
    EXPECT_EQ(linkIndex(payload), 42u);
    // One byte less than ifinfomsg is refused, although the index itself would still be inside the
    // view.
    EXPECT_FALSE(linkIndex(ByteView(payload.data(), sizeof(ifinfomsg) - 1)));
}

}  // namespace
}  // namespace kelvane
