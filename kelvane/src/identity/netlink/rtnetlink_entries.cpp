/*
 * Turns the payloads visited by a dump into interface indexes and 16-octet addresses. Each parser
 * checks the size before copying the fixed header out with memcpy, so the payload needs no
 * particular alignment. The results own their data and stay valid after the receive buffer is
 * reused.
 */
#include "identity/netlink/rtnetlink_entries.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "identity/netlink/netlink_reply.h"

namespace kelvane {

Bytes ipv4MappedAddress(std::span<const std::uint8_t, 4> ipv4) {
    Bytes address(16, 0);
    address[10] = 0xff;
    address[11] = 0xff;
    std::copy(ipv4.begin(), ipv4.end(), address.begin() + 12);
    return address;
}

std::optional<std::uint32_t> linkIndex(ByteView payload) {
    if (payload.size() < sizeof(ifinfomsg)) {
        return std::nullopt;
    }
    ifinfomsg info;
    std::memcpy(&info, payload.data(), sizeof info);
    return static_cast<std::uint32_t>(info.ifi_index);
}

std::optional<AddressEntry> parseAddressEntry(ByteView payload) {
    if (payload.size() < sizeof(ifaddrmsg)) {
        return std::nullopt;
    }
    ifaddrmsg header;
    std::memcpy(&header, payload.data(), sizeof header);
    const std::size_t attributesAt = std::min(netlinkAlign(sizeof(ifaddrmsg)), payload.size());
    const std::optional<std::vector<Attribute>> attributes =
        parseAttributes(payload.subspan(attributesAt));
    if (!attributes) {
        return std::nullopt;
    }
    ByteView local, address;
    bool hasLocal = false, hasAddress = false;
    for (const Attribute& attribute : *attributes) {
        // The first attribute of each kind wins; later duplicates are ignored.
        if (attribute.type == IFA_LOCAL && !hasLocal) {
            local = attribute.value;
            hasLocal = true;
        } else if (attribute.type == IFA_ADDRESS && !hasAddress) {
            address = attribute.value;
            hasAddress = true;
        }
    }
    AddressEntry entry;
    entry.interfaceIndex = header.ifa_index;
    // Without either attribute the entry still carries its interface index, with an empty address,
    // unlike the nullopt of a corrupt payload.
    if (!hasLocal && !hasAddress) {
        return entry;
    }
    // The choice rests on presence alone: an IFA_LOCAL too short for its family leaves the address
    // empty, without falling back to IFA_ADDRESS.
    const ByteView value = hasLocal ? local : address;
    if (header.ifa_family == AF_INET && value.size() >= 4) {
        entry.address = ipv4MappedAddress(value.first<4>());
    } else if (header.ifa_family == AF_INET6 && value.size() >= 16) {
        entry.address.assign(value.begin(), value.begin() + 16);
    }
    return entry;
}

}  // namespace kelvane
