// One rtnetlink(7) dump request and its multipart reply, read to NLMSG_DONE.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "base/result.h"
#include "identity/netlink/netlink_reply.h"

namespace kelvane {

// A NETLINK_ROUTE socket as a dump needs it. The real one is RouteSocket;
// tests put a scripted stand-in in its place.
class NetlinkChannel {
  public:
    virtual ~NetlinkChannel() = default;

    // Sends one request to the kernel.
    virtual Status send(ByteView request) = 0;
    // The next whole datagram from the kernel, valid until the next call.
    virtual Status receive(ByteView& datagram) = 0;
    // The port id (nl_pid) that the kernel gave this socket.
    virtual std::uint32_t port() const = 0;
    // Whether the kernel checks this channel's dump requests strictly
    // (NETLINK_GET_STRICT_CHK, Linux 4.20 and later), and so filters a dump by
    // the fields of its request's family header, such as ifa_index.
    virtual bool strictChecking() const = 0;

    // A sequence number that no earlier request on this channel used.
    std::uint32_t nextSequence() { return ++sequence_; }

  private:
    std::uint32_t sequence_ = 0;
};

// A dump that the kernel reports as interrupted by a concurrent change
// (NLM_F_DUMP_INTR) is read to its end and then requested again, up to this
// many times in all; after that the dump fails.
inline constexpr int kDumpAttempts = 5;

// What one dump asks for, for every address family.
struct DumpRequest {
    std::uint16_t type = 0;       // RTM_GETLINK or RTM_GETADDR
    std::uint16_t replyType = 0;  // RTM_NEWLINK or RTM_NEWADDR: the messages visited
    // RTM_GETADDR only: the ifa_index of the request, 0 for the whole table.
    // Only a kernel that checks the channel strictly limits the dump to that
    // link; others ignore the field.
    std::uint32_t interfaceIndex = 0;
};

// Sends `request` and reads its reply. Each attempt first calls `restart`,
// then `visit` with the payload of every reply message of the request's
// replyType, in order; the payload is valid only during the call. Succeeds
// once an attempt ends uninterrupted; on failure, whatever was visited is part
// of no complete table and is dropped.
Status dumpTable(NetlinkChannel& channel, const DumpRequest& request,
                 const std::function<void()>& restart,
                 const std::function<void(ByteView payload)>& visit);

}  // namespace kelvane
