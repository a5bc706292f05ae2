#include "identity/netlink/netlink_reply.h"

#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace kelvane {
namespace {

template <class T>
T readStruct(ByteView bytes) {
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The kernel's status is 0 or a negative errno. INT_MIN, whose negation no int
// holds, cannot be one: it reads as a protocol error.
int errorNumberOf(int status) {
    if (status >= 0) {
        return 0;
    }
    return status == std::numeric_limits<int>::min() ? EPROTO : -status;
}

}  // namespace

DumpReply parseDumpReply(ByteView datagram, std::uint32_t sequence, std::uint32_t port) {
    DumpReply reply;
    std::size_t offset = 0;
    while (offset < datagram.size() && !reply.done) {
        const ByteView rest = datagram.subspan(offset);
        if (rest.size() < sizeof(nlmsghdr)) {
            reply.malformed = true;
            break;
        }
        const auto header = readStruct<nlmsghdr>(rest);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > rest.size()) {
            reply.malformed = true;
            break;
        }
        const ByteView payload =
            rest.subspan(sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr));
        // The last message of a datagram may lack its padding.
        offset += std::min(netlinkAlign(header.nlmsg_len), rest.size());

        if (header.nlmsg_seq != sequence || header.nlmsg_pid != port) {
            continue;  // not an answer to this request (a stale dump)
        }
        if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            reply.interrupted = true;
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            // Since Linux 4.x the payload holds the dump's status; negative on failure.
            if (payload.size() >= sizeof(int)) {
                reply.errorNumber = errorNumberOf(readStruct<int>(payload));
            }
            reply.done = true;
        } else if (header.nlmsg_type == NLMSG_ERROR) {
            if (payload.size() < sizeof(int)) {
                reply.malformed = true;
                break;
            }
            // Zero is an acknowledgement: the request is answered in full.
            reply.errorNumber = errorNumberOf(readStruct<int>(payload));
            reply.done = true;
        } else if (header.nlmsg_type == NLMSG_NOOP) {
            continue;
        } else if (header.nlmsg_type == NLMSG_OVERRUN) {
            reply.malformed = true;
            break;
        } else {
            reply.messages.push_back({header.nlmsg_type, payload});
        }
    }
    return reply;
}

std::optional<std::vector<Attribute>> parseAttributes(ByteView area) {
    std::vector<Attribute> attributes;
    std::size_t offset = 0;
    while (offset < area.size()) {
        const ByteView rest = area.subspan(offset);
        if (rest.size() < sizeof(nlattr)) {
            return std::nullopt;
        }
        const auto header = readStruct<nlattr>(rest);
        if (header.nla_len < sizeof(nlattr) || header.nla_len > rest.size()) {
            return std::nullopt;
        }
        attributes.push_back({static_cast<std::uint16_t>(header.nla_type & NLA_TYPE_MASK),
                              rest.subspan(sizeof(nlattr), header.nla_len - sizeof(nlattr))});
        offset += std::min(netlinkAlign(header.nla_len), rest.size());
    }
    return attributes;
}

}  // namespace kelvane
