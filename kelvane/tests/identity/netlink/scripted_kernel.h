// A stand-in for the kernel's side of a NETLINK_ROUTE socket: answers link and
// address dump requests from tables, and can interrupt or fail chosen dumps.
#pragma once

#include <deque>
#include <set>
#include <vector>

#include "base/result.h"
#include "identity/netlink/netlink_dump.h"
#include "netlink_builder.h"

namespace kelvane::testing {

struct KernelScript {
    std::vector<int> links;               // link indexes in dump order
    std::vector<Bytes> addresses;         // RTM_NEWADDR payloads, the whole table
    std::set<int> interruptedRequests;    // request numbers (from 1) answered with DUMP_INTR
    std::set<int> failingRequests;        // request numbers (from 1) answered with -EBUSY
    std::set<int> silentRequests;         // request numbers whose reply never comes
    std::size_t messagesPerDatagram = 2;  // the reply is multipart across datagrams

    int requests = 0;  // requests seen so far, over all channels
    int channels = 0;  // channels opened so far
};

class ScriptedKernel final : public NetlinkChannel {
  public:
    static constexpr std::uint32_t kPort = 31337;

    explicit ScriptedKernel(KernelScript& script) : script_(script) { ++script_.channels; }

    Status send(ByteView request) override {
        nlmsghdr header{};
        std::memcpy(&header, request.data(), sizeof header);
        const int number = ++script_.requests;
        if (script_.silentRequests.count(number) != 0) {
            return {};
        }
        if (script_.failingRequests.count(number) != 0) {
            queue_.push_back(errorMessage(header.nlmsg_seq, kPort, -EBUSY));
            return {};
        }
        const bool interrupted = script_.interruptedRequests.count(number) != 0;
        std::vector<Bytes> messages;
        // An answer to an older request, still queued, comes first.
        messages.push_back(
            message(RTM_NEWLINK, NLM_F_MULTI, header.nlmsg_seq - 1, kPort, linkPayload(99)));
        if (header.nlmsg_type == RTM_GETLINK) {
            for (int index : script_.links) {
                messages.push_back(
                    message(RTM_NEWLINK, NLM_F_MULTI, header.nlmsg_seq, kPort, linkPayload(index)));
            }
        } else {
            for (const Bytes& payload : script_.addresses) {
                messages.push_back(
                    message(RTM_NEWADDR, NLM_F_MULTI, header.nlmsg_seq, kPort, payload));
            }
        }
        const std::uint16_t doneFlags =
            interrupted ? NLM_F_MULTI | NLM_F_DUMP_INTR : std::uint16_t{NLM_F_MULTI};
        messages.push_back(done(header.nlmsg_seq, kPort, doneFlags));
        Bytes datagram;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            datagram.insert(datagram.end(), messages[i].begin(), messages[i].end());
            if ((i + 1) % script_.messagesPerDatagram == 0 || i + 1 == messages.size()) {
                queue_.push_back(std::move(datagram));
                datagram.clear();
            }
        }
        return {};
    }

    Status receive(ByteView& datagram) override {
        if (queue_.empty()) {
            return Error("recvmsg: resource temporarily unavailable");
        }
        current_ = std::move(queue_.front());
        queue_.pop_front();
        datagram = current_;
        return {};
    }

    std::uint32_t port() const override { return kPort; }

  private:
    KernelScript& script_;
    std::deque<Bytes> queue_;
    Bytes current_;
};

}  // namespace kelvane::testing
