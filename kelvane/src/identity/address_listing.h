// The steps of collectIPAddresses over any netlink channel, so that tests can
// drive them with a scripted one.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "identity/netlink_dump.h"

namespace kelvane {

// Opens a fresh channel; called once at the start and again after a dump that
// failed, so that no remnant of a broken reply reaches the next dump.
// nullptr when no channel can be opened.
using ChannelOpener = std::function<std::unique_ptr<NetlinkChannel>()>;

// One RTM_GETLINK dump, then for each link in dump order one RTM_GETADDR dump
// of the whole table, of which the entries with the link's index are taken;
// then 127.0.0.1. A dump that fails leaves out what it would have given.
std::vector<Bytes> collectIPAddresses(const ChannelOpener& open);

}  // namespace kelvane
