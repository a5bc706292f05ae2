// The two kinds of rtnetlink(7) dump entries that the address listing reads:
// RTM_NEWLINK (struct ifinfomsg) and RTM_NEWADDR (struct ifaddrmsg).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "identity/netlink/netlink_reply.h"

namespace kelvane {

// The interface index of an RTM_NEWLINK payload; nullopt when it is too short.
std::optional<std::uint32_t> linkIndex(ByteView payload);

// An IPv4 address in the IPv4-mapped form ::ffff:a.b.c.d (RFC 4291, 2.5.5.2).
Bytes ipv4MappedAddress(std::span<const std::uint8_t, 4> ipv4);

struct AddressEntry {
    std::uint32_t interfaceIndex = 0;
    // 16 octets: IPv4 in IPv4-mapped form (RFC 4291, 2.5.5.2), IPv6 as it is.
    // Empty when the entry names no IPv4 or IPv6 address.
    Bytes address;
};

// An RTM_NEWADDR payload: the IFA_LOCAL attribute when there is one, else
// IFA_ADDRESS (on a point-to-point link the former is the local end, the latter
// the peer). nullopt when the payload is too short or its attributes are corrupt.
std::optional<AddressEntry> parseAddressEntry(ByteView payload);

}  // namespace kelvane
