#include "identity/netlink/netlink_dump.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/bytes.h"
#include "base/system_error_text.h"

namespace kelvane {
namespace {

// nlmsghdr followed by a zeroed family header: struct ifinfomsg for links,
// struct ifaddrmsg for addresses, both with the family AF_UNSPEC.
Bytes dumpRequest(std::uint16_t type, std::uint32_t sequence) {
    const std::size_t familyHeader = type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + familyHeader);
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = 0;
    Bytes request(header.nlmsg_len, 0);
    std::memcpy(request.data(), &header, sizeof header);
    return request;
}

// One request and its reply up to NLMSG_DONE; `interrupted` tells whether the
// kernel flagged the dump as inconsistent.
Status dumpOnce(NetlinkChannel& channel, std::uint16_t requestType, std::uint16_t replyType,
                const std::function<void(ByteView payload)>& visit, bool& interrupted) {
    const std::uint32_t sequence = channel.nextSequence();
    const Bytes request = dumpRequest(requestType, sequence);
    if (Status sent = channel.send(request); !sent) {
        return sent;
    }
    interrupted = false;
    for (;;) {
        ByteView datagram;
        if (Status received = channel.receive(datagram); !received) {
            return received;
        }
        const DumpReply reply = parseDumpReply(datagram, sequence, channel.port());
        interrupted = interrupted || reply.interrupted;
        for (const NetlinkMessage& message : reply.messages) {
            if (message.type == replyType) {
                visit(message.payload);
            }
        }
        if (reply.errorNumber != 0) {
            return systemError("netlink dump", reply.errorNumber);
        }
        if (reply.malformed) {
            return Error("netlink dump: malformed reply");
        }
        if (reply.done) {
            return {};
        }
    }
}

}  // namespace

Status dumpTable(NetlinkChannel& channel, std::uint16_t requestType, std::uint16_t replyType,
                 const std::function<void()>& restart,
                 const std::function<void(ByteView payload)>& visit) {
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        restart();
        bool interrupted = false;
        if (Status dumped = dumpOnce(channel, requestType, replyType, visit, interrupted);
            !dumped || !interrupted) {
            return dumped;
        }
    }
    return systemError("netlink dump", EINTR);
}

}  // namespace kelvane
