#include "identity/interface_addresses.h"

#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "identity/netlink/netlink_dump.h"
#include "identity/netlink/route_socket.h"
#include "identity/netlink/rtnetlink_entries.h"

namespace kelvane {
namespace {

class ChannelHolder {
  public:
    explicit ChannelHolder(const ChannelOpener& open) : open_(open) {}

    // The open channel, opening one if needed; nullptr when that fails.
    NetlinkChannel* get() {
        if (!channel_) {
            channel_ = open_();
            openFailed_ = openFailed_ || !channel_;
        }
        return channel_.get();
    }
    void discard() { channel_.reset(); }

    // Whether a channel could not be opened when one was needed.
    bool openFailed() const { return openFailed_; }

  private:
    const ChannelOpener& open_;
    std::unique_ptr<NetlinkChannel> channel_;
    bool openFailed_ = false;
};

std::vector<std::uint32_t> listLinks(ChannelHolder& holder) {
    std::vector<std::uint32_t> links;
    NetlinkChannel* channel = holder.get();
    if (channel == nullptr) {
        return links;
    }
    const Status listed = dumpTable(
        *channel, {RTM_GETLINK, RTM_NEWLINK}, [&] { links.clear(); },
        [&](ByteView payload) {
            if (const std::optional<std::uint32_t> index = linkIndex(payload)) {
                links.push_back(*index);
            }
        });
    if (!listed) {
        holder.discard();
        links.clear();
    }
    return links;
}

// Appends the addresses of one link to ips; nothing when the dump fails.
void appendLinkAddresses(ChannelHolder& holder, std::uint32_t index, std::vector<Bytes>& ips) {
    NetlinkChannel* channel = holder.get();
    if (channel == nullptr) {
        return;
    }
    // A strictly checking kernel dumps the link's own entries alone, in the
    // order that they have in the whole table; any other gives the whole table.
    const DumpRequest request{RTM_GETADDR, RTM_NEWADDR,
                              channel->strictChecking() ? index : std::uint32_t{0}};
    const std::size_t before = ips.size();
    const Status listed = dumpTable(
        *channel, request, [&] { ips.resize(before); },
        [&](ByteView payload) {
            std::optional<AddressEntry> entry = parseAddressEntry(payload);
            // The index is compared in either case, so that a kernel which
            // ignores ifa_index still gives this link's addresses alone. An
            // entry without an IPv4 or IPv6 address is left out: a
            // certificate's iPAddress holds 4 or 16 octets (RFC 5280, 4.2.1.6).
            if (entry && entry->interfaceIndex == index && !entry->address.empty()) {
                ips.push_back(std::move(entry->address));
            }
        });
    if (!listed) {
        holder.discard();
        ips.resize(before);
    }
}

}  // namespace

std::vector<Bytes> collectIPAddresses(const ChannelOpener& open) {
    return collectIPAddresses(open, 0);
}

std::vector<Bytes> collectIPAddresses(const ChannelOpener& open, unsigned extraThreads) {
    ChannelHolder holder(open);
    const std::vector<std::uint32_t> links = listLinks(holder);
    const std::size_t parts =
        1 + std::min<std::size_t>(extraThreads, links.size() / kLinksPerThread);
    // Part p takes the links from links.size() * p / parts on; the first is
    // this thread's, and so is any whose thread cannot be started.
    std::vector<std::vector<Bytes>> partIps(parts);
    const auto collectPart = [&](std::size_t part, ChannelHolder& channel) {
        const std::size_t end = links.size() * (part + 1) / parts;
        for (std::size_t i = links.size() * part / parts; i < end; ++i) {
            appendLinkAddresses(channel, links[i], partIps[part]);
        }
    };
    // A helper that cannot open a channel of its own (the process is out of
    // descriptors, say) leaves its part to this thread, which lists it as it
    // would alone: the list never depends on how many threads took part.
    std::vector<char> leftToThisThread(parts, 0);
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    std::size_t part = 1;
    for (; part < parts; ++part) {
        try {
            helpers.emplace_back([&collectPart, &open, &partIps, &leftToThisThread, part] {
                ChannelHolder own(open);
                collectPart(part, own);
                if (own.openFailed()) {
                    partIps[part].clear();
                    leftToThisThread[part] = 1;
                }
            });
        } catch (const std::system_error&) {
            break;  // no thread to spare: the rest are collected here
        }
    }
    collectPart(0, holder);
    for (; part < parts; ++part) {
        collectPart(part, holder);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
    for (std::size_t left = 1; left < parts; ++left) {
        if (leftToThisThread[left] != 0) {
            collectPart(left, holder);
        }
    }

    std::vector<Bytes> ips;
    for (std::vector<Bytes>& collected : partIps) {
        ips.insert(ips.end(), std::make_move_iterator(collected.begin()),
                   std::make_move_iterator(collected.end()));
    }
    constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
    ips.push_back(ipv4MappedAddress(kLoopback));
    return ips;
}

std::vector<Bytes> collectIPAddresses() {
    return collectIPAddresses(0);
}

std::vector<Bytes> collectIPAddresses(unsigned extraThreads) {
    return collectIPAddresses(
        []() -> std::unique_ptr<NetlinkChannel> { return RouteSocket::open(); }, extraThreads);
}

}  // namespace kelvane
