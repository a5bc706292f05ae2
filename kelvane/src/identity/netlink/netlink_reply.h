// Taking apart one datagram of a netlink dump reply (netlink(7), RFC 3549)
// without reading a byte outside it. Pure functions over the received bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace kelvane {

// Messages and attributes start on 4-octet boundaries (NLMSG_ALIGN, NLA_ALIGN).
constexpr std::size_t netlinkAlign(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

struct NetlinkMessage {
    std::uint16_t type = 0;
    ByteView payload;  // the bytes after the nlmsghdr, up to nlmsg_len
};

struct DumpReply {
    // Messages of the dump other than NLMSG_DONE / NLMSG_ERROR, in order. Only
    // those with the request's sequence number and port id are kept.
    std::vector<NetlinkMessage> messages;
    bool done = false;         // NLMSG_DONE (or an acknowledgement) ended the dump
    bool interrupted = false;  // a message carried NLM_F_DUMP_INTR
    int errorNumber = 0;       // the kernel's error (positive errno), 0 for none
    bool malformed = false;    // a length did not fit; nothing after it was used
};

DumpReply parseDumpReply(ByteView datagram, std::uint32_t sequence, std::uint32_t port);

struct Attribute {
    std::uint16_t type = 0;  // without the NLA_F_NESTED / NLA_F_NET_BYTEORDER bits
    ByteView value;
};

// The attribute list (struct rtattr, laid out as struct nlattr) that fills `area`; nullopt when an
// attribute's length does not fit, or bytes too few for a header are left over.
std::optional<std::vector<Attribute>> parseAttributes(ByteView area);

}  // namespace kelvane
