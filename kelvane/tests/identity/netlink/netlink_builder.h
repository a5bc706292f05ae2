// Building netlink datagrams byte by byte, as the kernel lays them out
// (netlink(7), rtnetlink(7)), for feeding the parsers and a scripted kernel.
#pragma once

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/bytes.h"

// g++ 12 at -O2 and above reports -Wstringop-overflow (and, when the code is
// shuffled, -Warray-bounds) inside libstdc++'s vector::insert for the appends
// below: a known false positive of that compiler on a vector that starts
// empty. The sizes here are exact; the warnings are off for this header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

namespace kelvane::test {

inline void pad4(Bytes& bytes) {
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
}

template <class T>
void appendStruct(Bytes& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The first `size` bytes of `bytes`.
inline Bytes prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.data(), bytes.data() + size);
}

// One message with its header; padded to 4 bytes.
inline Bytes message(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                     std::uint32_t port, const Bytes& payload) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + payload.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = port;
    Bytes bytes;
    appendStruct(bytes, header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    pad4(bytes);
    return bytes;
}

inline Bytes intPayload(int value) {
    Bytes bytes;
    appendStruct(bytes, value);
    return bytes;
}

inline Bytes done(std::uint32_t sequence, std::uint32_t port, std::uint16_t flags = NLM_F_MULTI,
                  int status = 0) {
    return message(NLMSG_DONE, flags, sequence, port, intPayload(status));
}

// NLMSG_ERROR: the negative errno, then the request's header.
inline Bytes errorMessage(std::uint32_t sequence, std::uint32_t port, int negativeErrno) {
    Bytes payload = intPayload(negativeErrno);
    appendStruct(payload, nlmsghdr{});
    return message(NLMSG_ERROR, 0, sequence, port, payload);
}

inline Bytes attribute(std::uint16_t type, const Bytes& value) {
    rtattr header{};
    header.rta_len = static_cast<unsigned short>(sizeof header + value.size());
    header.rta_type = type;
    Bytes bytes;
    appendStruct(bytes, header);
    bytes.insert(bytes.end(), value.begin(), value.end());
    pad4(bytes);
    return bytes;
}

inline Bytes linkPayload(int index) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    Bytes bytes;
    appendStruct(bytes, info);
    return concat({bytes, attribute(IFLA_IFNAME, {'e', 't', 'h', '0', 0})});
}

inline Bytes addressPayload(std::uint8_t family, std::uint32_t index,
                            std::initializer_list<Bytes> attributes) {
    ifaddrmsg header{};
    header.ifa_family = family;
    header.ifa_prefixlen = family == AF_INET ? 24 : 64;
    header.ifa_index = index;
    Bytes bytes;
    appendStruct(bytes, header);
    for (const Bytes& a : attributes) {
        bytes.insert(bytes.end(), a.begin(), a.end());
    }
    return bytes;
}

}  // namespace kelvane::test

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
