#include "identity/netlink/netlink_dump.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include "base/bytes.h"
#include "base/result.h"
#include "base/system_error_text.h"
#include "identity/netlink/netlink_reply.h"

namespace kelvane {
namespace {

// nlmsghdr followed by the family header, both with the family AF_UNSPEC: a
// zeroed struct ifinfomsg for links; for addresses a struct ifaddrmsg that is
// zero but for ifa_index. A strictly checking kernel refuses any other field
// that is set (and any ifi_index in a link dump).
Bytes dumpRequestMessage(const DumpRequest& request, std::uint32_t sequence) {
    const bool links = request.type == RTM_GETLINK;
    const std::size_t familyHeader = links ? sizeof(ifinfomsg) : sizeof(ifaddrmsg);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + familyHeader);
    header.nlmsg_type = request.type;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = 0;
    Bytes message(header.nlmsg_len, 0);
    std::memcpy(message.data(), &header, sizeof header);
    if (!links) {
        ifaddrmsg address{};
        address.ifa_family = AF_UNSPEC;
        address.ifa_index = request.interfaceIndex;
        std::memcpy(message.data() + sizeof header, &address, sizeof address);
    }
    return message;
}

// One request and its reply up to NLMSG_DONE; `interrupted` tells whether the
// kernel flagged the dump as inconsistent.
Status dumpOnce(NetlinkChannel& channel, const DumpRequest& request,
                const std::function<void(ByteView payload)>& visit, bool& interrupted) {
    const std::uint32_t sequence = channel.nextSequence();
    if (Status sent = channel.send(dumpRequestMessage(request, sequence)); !sent) {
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
            if (message.type == request.replyType) {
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

Status dumpTable(NetlinkChannel& channel, const DumpRequest& request,
                 const std::function<void()>& restart,
                 const std::function<void(ByteView payload)>& visit) {
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        restart();
        bool interrupted = false;
        if (Status dumped = dumpOnce(channel, request, visit, interrupted);
            !dumped || !interrupted) {
            return dumped;
        }
    }
    return systemError("netlink dump", EINTR);
}

}  // namespace kelvane
