// A stand-in for the kernel's side of a NETLINK_ROUTE socket: answers link and
// address dump requests from tables, and can interrupt or fail chosen dumps.
// It plays a kernel that refuses strict checking (before Linux 4.20), one that
// checks strictly and filters address dumps by ifa_index, or one that checks
// strictly yet ignores that field.
#pragma once

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "identity/netlink/netlink_dump.h"
#include "netlink_builder.h"

namespace kelvane::test {

enum class StrictCheck {
    kRefused,        // NETLINK_GET_STRICT_CHK refused: every address dump is the whole table
    kFiltering,      // accepted: an address dump with ifa_index holds that link's entries
    kIgnoringIndex,  // accepted, yet address dumps are whole tables all the same
};

inline const char* strictCheckName(StrictCheck strictCheck) {
    switch (strictCheck) {
        case StrictCheck::kRefused:
            return "StrictCheckRefused";
        case StrictCheck::kFiltering:
            return "StrictCheckFiltering";
        case StrictCheck::kIgnoringIndex:
            return "StrictCheckIgnoringTheIndex";
    }
    return "StrictCheckUnknown";
}

inline void PrintTo(StrictCheck strictCheck, std::ostream* out) {
    *out << strictCheckName(strictCheck);
}

struct KernelScript {
    std::vector<int> links;               // link indexes in dump order
    std::vector<Bytes> addresses;         // RTM_NEWADDR payloads, the whole table
    std::set<int> interruptedRequests;    // request numbers (from 1) answered with DUMP_INTR
    std::set<int> failingRequests;        // request numbers (from 1) answered with -EBUSY
    std::set<int> silentRequests;         // request numbers whose reply never comes
    std::size_t messagesPerDatagram = 2;  // the reply is multipart across datagrams
    StrictCheck strictCheck = StrictCheck::kRefused;
    // Links that the link dump lists but that are gone, with their addresses,
    // before their own address dump: a filtered dump of one fails with ENODEV.
    std::set<int> vanishingLinks;

    int requests = 0;                                  // requests seen so far, over all channels
    int channels = 0;                                  // channels opened so far
    std::vector<std::uint32_t> addressRequestIndexes;  // ifa_index of each RTM_GETADDR request
    std::size_t addressEntriesSent = 0;                // RTM_NEWADDR messages of all replies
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
        std::uint32_t addressIndex = 0;
        if (const int refusal = check(request, header, addressIndex); refusal != 0) {
            queue_.push_back(errorMessage(header.nlmsg_seq, kPort, -refusal));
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
                const std::uint32_t index = indexOf(payload);
                if (script_.vanishingLinks.count(static_cast<int>(index)) != 0 ||
                    (addressIndex != 0 && index != addressIndex)) {
                    continue;
                }
                messages.push_back(
                    message(RTM_NEWADDR, NLM_F_MULTI, header.nlmsg_seq, kPort, payload));
                ++script_.addressEntriesSent;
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
    bool strictChecking() const override { return script_.strictCheck != StrictCheck::kRefused; }

  private:
    static std::uint32_t indexOf(const Bytes& addressPayload) {
        ifaddrmsg entry{};
        std::memcpy(&entry, addressPayload.data(), sizeof entry);
        return entry.ifa_index;
    }

    // The errno with which the kernel refuses the request, 0 when it takes it;
    // sets addressIndex to the link that a filtered address dump is limited to.
    // Checks as Linux does under strict checking: the family header is there
    // and nothing in it is set but ifa_index (and no ifi_index in a link dump).
    int check(ByteView request, const nlmsghdr& header, std::uint32_t& addressIndex) {
        const bool links = header.nlmsg_type == RTM_GETLINK;
        const std::size_t familyHeader = links ? sizeof(ifinfomsg) : sizeof(ifaddrmsg);
        if (header.nlmsg_len != request.size() || request.size() < sizeof header + familyHeader ||
            (header.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP) {
            return EINVAL;
        }
        const ByteView family = request.subspan(sizeof header);
        if (links) {
            ifinfomsg info{};
            std::memcpy(&info, family.data(), sizeof info);
            const bool clean = info.ifi_family == AF_UNSPEC && info.ifi_index == 0 &&
                               info.ifi_type == 0 && info.ifi_flags == 0 && info.ifi_change == 0;
            return !clean && strictChecking() ? EINVAL : 0;
        }
        ifaddrmsg address{};
        std::memcpy(&address, family.data(), sizeof address);
        script_.addressRequestIndexes.push_back(address.ifa_index);
        if (address.ifa_family != AF_UNSPEC) {
            return EINVAL;  // this script lists every family
        }
        if (!strictChecking()) {
            return 0;
        }
        if (address.ifa_prefixlen != 0 || address.ifa_flags != 0 || address.ifa_scope != 0) {
            return EINVAL;
        }
        if (address.ifa_index != 0 && script_.strictCheck == StrictCheck::kFiltering) {
            const int index = static_cast<int>(address.ifa_index);
            if (std::find(script_.links.begin(), script_.links.end(), index) ==
                    script_.links.end() ||
                script_.vanishingLinks.count(index) != 0) {
                return ENODEV;
            }
            addressIndex = address.ifa_index;
        }
        return 0;
    }

    KernelScript& script_;
    std::deque<Bytes> queue_;
    Bytes current_;
};

}  // namespace kelvane::test
