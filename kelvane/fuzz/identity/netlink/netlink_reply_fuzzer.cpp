// parseDumpReply over arbitrary datagrams, then parseAttributes, parseAddressEntry
// and linkIndex over every payload it keeps. Each result is compared with a
// plain walk of the same bytes written here from netlink(7) and rtnetlink(7):
//   - nothing outside the datagram is read (the datagram is an exactly sized
//     copy, so AddressSanitizer sees any overread) and every payload handed out
//     lies inside it, right behind its own header;
//   - a message is kept only when its sequence number and port id are the
//     request's, and only when it is no control message (NOOP, ERROR, DONE,
//     OVERRUN);
//   - a length that does not fit stops the walk: malformed, nothing after it used;
//   - DONE and ERROR (any status, acknowledgement included) end the dump, and
//     nothing after them is used.
//
// Input: bytes 0-3 the request's sequence number, 4-7 its port id (host order,
// as the kernel writes them); the rest is the datagram.
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "identity/netlink/netlink_reply.h"
#include "identity/netlink/rtnetlink_entries.h"

namespace {

using kelvane::ByteView;

template <class T>
T load(ByteView bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool inside(ByteView part, ByteView whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

std::size_t align4(std::size_t n) {
    return (n + 3) / 4 * 4;
}

// What parseDumpReply must say, by a walk over offsets.
struct Expected {
    std::vector<std::size_t> kept;  // offsets of the headers of the kept messages
    bool done = false;
    bool interrupted = false;
    long long errorNumber = 0;
    bool malformed = false;
};

Expected walkDump(ByteView d, std::uint32_t sequence, std::uint32_t port) {
    Expected e;
    std::size_t at = 0;
    while (at < d.size() && !e.done) {
        const std::size_t left = d.size() - at;
        if (left < 16) {
            e.malformed = true;
            break;
        }
        const auto length = load<std::uint32_t>(d, at);
        const auto type = load<std::uint16_t>(d, at + 4);
        const auto flags = load<std::uint16_t>(d, at + 6);
        if (length < 16 || length > left) {
            e.malformed = true;
            break;
        }
        const std::size_t here = at;
        at += std::min<std::size_t>(align4(length), left);
        if (load<std::uint32_t>(d, here + 8) != sequence ||
            load<std::uint32_t>(d, here + 12) != port) {
            continue;
        }
        if ((flags & NLM_F_DUMP_INTR) != 0) {
            e.interrupted = true;
        }
        const long long status = length >= 20 ? load<std::int32_t>(d, here + 16) : 0;
        // A status is 0 or a negative errno; INT_MIN, which is neither, reads as EPROTO.
        const long long errorNumber = status == INT_MIN ? EPROTO : status < 0 ? -status : 0;
        if (type == NLMSG_DONE) {
            e.errorNumber = errorNumber;
            e.done = true;
        } else if (type == NLMSG_ERROR) {
            if (length < 20) {
                e.malformed = true;
                break;
            }
            e.errorNumber = errorNumber;
            e.done = true;
        } else if (type == NLMSG_OVERRUN) {
            e.malformed = true;
            break;
        } else if (type != NLMSG_NOOP) {
            e.kept.push_back(here);
        }
    }
    return e;
}

// The attribute list of `area` as offsets and lengths; nullopt when corrupt.
struct Span {
    std::size_t at, length;
    std::uint16_t type;
};
std::optional<std::vector<Span>> walkAttributes(ByteView area) {
    std::vector<Span> spans;
    std::size_t at = 0;
    while (at < area.size()) {
        const std::size_t left = area.size() - at;
        if (left < 4) {
            return std::nullopt;
        }
        const auto length = load<std::uint16_t>(area, at);
        const auto type = load<std::uint16_t>(area, at + 2);
        if (length < 4 || length > left) {
            return std::nullopt;
        }
        spans.push_back(
            {at + 4, std::size_t{length} - 4u, static_cast<std::uint16_t>(type & NLA_TYPE_MASK)});
        at += std::min<std::size_t>(align4(length), left);
    }
    return spans;
}

void checkAttributes(ByteView area) {
    const std::optional<std::vector<kelvane::Attribute>> got = kelvane::parseAttributes(area);
    const std::optional<std::vector<Span>> want = walkAttributes(area);
    check(got.has_value() == want.has_value());
    if (!got) {
        return;
    }
    check(got->size() == want->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
        const kelvane::Attribute& a = (*got)[i];
        const Span& s = (*want)[i];
        check(inside(a.value, area));
        check(a.value.data() == area.data() + s.at && a.value.size() == s.length);
        check(a.type == s.type);
    }
}

// parseAddressEntry: ifaddrmsg, then attributes; IFA_LOCAL before IFA_ADDRESS.
void checkAddressEntry(ByteView payload) {
    const std::optional<kelvane::AddressEntry> got = kelvane::parseAddressEntry(payload);
    if (payload.size() < sizeof(ifaddrmsg)) {
        check(!got);
        return;
    }
    const ByteView area = payload.subspan(align4(sizeof(ifaddrmsg)));
    const std::optional<std::vector<Span>> attributes = walkAttributes(area);
    check(got.has_value() == attributes.has_value());
    if (!got) {
        return;
    }
    check(got->interfaceIndex == load<std::uint32_t>(payload, offsetof(ifaddrmsg, ifa_index)));
    const Span* chosen = nullptr;
    for (const std::uint16_t wanted : {IFA_LOCAL, IFA_ADDRESS}) {
        for (const Span& s : *attributes) {
            if (chosen == nullptr && s.type == wanted) {
                chosen = &s;
            }
        }
    }
    const auto family = load<std::uint8_t>(payload, offsetof(ifaddrmsg, ifa_family));
    kelvane::Bytes want;
    if (chosen != nullptr && family == AF_INET && chosen->length >= 4) {
        want.assign(10, 0);
        want.insert(want.end(), {0xFF, 0xFF});
        want.insert(want.end(), area.begin() + static_cast<std::ptrdiff_t>(chosen->at),
                    area.begin() + static_cast<std::ptrdiff_t>(chosen->at + 4));
    } else if (chosen != nullptr && family == AF_INET6 && chosen->length >= 16) {
        want.assign(area.begin() + static_cast<std::ptrdiff_t>(chosen->at),
                    area.begin() + static_cast<std::ptrdiff_t>(chosen->at + 16));
    }
    check(got->address == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint32_t sequence, port;
    std::memcpy(&sequence, data, 4);
    std::memcpy(&port, data + 4, 4);
    // An exactly sized copy: any read past the datagram's end is an overflow.
    const std::size_t length = size - 8;
    const auto copy = std::make_unique<std::uint8_t[]>(length);
    std::copy_n(data + 8, length, copy.get());
    const ByteView datagram(copy.get(), length);

    const kelvane::DumpReply reply = kelvane::parseDumpReply(datagram, sequence, port);
    const Expected expected = walkDump(datagram, sequence, port);
    check(reply.done == expected.done && reply.interrupted == expected.interrupted &&
          reply.malformed == expected.malformed && reply.errorNumber == expected.errorNumber);
    check(reply.messages.size() == expected.kept.size());
    for (std::size_t i = 0; i < reply.messages.size(); ++i) {
        const kelvane::NetlinkMessage& m = reply.messages[i];
        const std::size_t header = expected.kept[i];
        check(inside(m.payload, datagram));
        check(m.payload.data() == datagram.data() + header + 16);
        check(m.payload.size() == load<std::uint32_t>(datagram, header) - 16u);
        check(m.type == load<std::uint16_t>(datagram, header + 4));

        // The payload as its own exact copy, so that the entry parsers too are
        // caught reading past it.
        const auto own = std::make_unique<std::uint8_t[]>(m.payload.size());
        std::copy(m.payload.begin(), m.payload.end(), own.get());
        const ByteView payload(own.get(), m.payload.size());
        checkAddressEntry(payload);
        checkAttributes(payload.subspan(std::min(payload.size(), align4(sizeof(ifinfomsg)))));
        const std::optional<std::uint32_t> index = kelvane::linkIndex(payload);
        check(index.has_value() == (payload.size() >= sizeof(ifinfomsg)));
        if (index) {
            check(*index == load<std::uint32_t>(payload, offsetof(ifinfomsg, ifi_index)));
        }
    }
    return 0;
}
