// Every IP address of every network interface, read over routing netlink.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "identity/netlink/netlink_dump.h"

namespace kelvane {

// Each address as 16 octets (IPv4 in IPv4-mapped form), link by link in the
// kernel's order, then 127.0.0.1. What cannot be read is left out silently.
// Callers rely on the name collectIPAddresses.
std::vector<Bytes> collectIPAddresses();

// Opens a fresh channel; called once at the start and again after a dump that
// failed, so that no remnant of a broken reply reaches the next dump.
// nullptr when no channel can be opened.
using ChannelOpener = std::function<std::unique_ptr<NetlinkChannel>()>;

// The steps of collectIPAddresses() over any netlink channel, so that tests can
// drive them with a scripted one: one RTM_GETLINK dump, then for each link in
// dump order one RTM_GETADDR dump, of which the entries with the link's index
// are taken; then 127.0.0.1. On a channel with strict checking the dump asks
// for that link's entries alone (ifa_index), on any other for the whole table.
// A dump that fails leaves out what it would have given.
std::vector<Bytes> collectIPAddresses(const ChannelOpener& open);

// The same list, with the links' address dumps shared among this thread and
// up to extraThreads more, each with a channel of its own, where there are
// enough links for a thread to pay for itself (kLinksPerThread each); each
// takes consecutive links, and their lists are joined in link order; a part
// whose thread cannot open a channel is listed by the calling thread after
// the others. open must then be callable from several threads at once.
inline constexpr std::size_t kLinksPerThread = 64;
std::vector<Bytes> collectIPAddresses(unsigned extraThreads);
std::vector<Bytes> collectIPAddresses(const ChannelOpener& open, unsigned extraThreads);

}  // namespace kelvane
