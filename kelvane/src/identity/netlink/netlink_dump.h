// One rtnetlink(7) dump request and its multipart reply, read to NLMSG_DONE.
#pragma once

#include <cstdint>
#include <functional>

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

    // A sequence number that no earlier request on this channel used.
    std::uint32_t nextSequence() { return ++sequence_; }

  private:
    std::uint32_t sequence_ = 0;
};

// A dump that the kernel reports as interrupted by a concurrent change
// (NLM_F_DUMP_INTR) is read to its end and then requested again, up to this
// many times in all; after that the dump fails.
inline constexpr int kDumpAttempts = 5;

// Requests a dump of `requestType` (RTM_GETLINK or RTM_GETADDR) for every
// address family. Each attempt first calls `restart`, then `visit` with the
// payload of every reply message of type `replyType`, in order; the payload is
// valid only during the call. Succeeds once an attempt ends uninterrupted; on
// failure, whatever was visited is part of no complete table and is dropped.
Status dumpTable(NetlinkChannel& channel, std::uint16_t requestType, std::uint16_t replyType,
                 const std::function<void()>& restart,
                 const std::function<void(ByteView payload)>& visit);

}  // namespace kelvane
