// IP address values as text, so that test expectations read like addresses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kelvane::test {

// "192.168.1.20" for an IPv4-mapped value, "fe80::1" for IPv6, and
// "<N bytes>" for anything that is not 16 bytes long.
inline std::string ipText(const Bytes& value) {
    if (value.size() != 16) {
        // Appended piece by piece: g++ 12 at -O2 reports a false -Wrestrict
        // inside libstdc++ for "<" + std::string.
        std::string size = "<";
        size += std::to_string(value.size());
        size += " bytes>";
        return size;
    }
    char text[INET6_ADDRSTRLEN] = {};
    static const std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(value.begin(), value.begin() + 12, mappedPrefix)) {
        ::inet_ntop(AF_INET, value.data() + 12, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, value.data(), text, sizeof text);
    }
    return text;
}

inline std::vector<std::string> ipTexts(const std::vector<Bytes>& values) {
    std::vector<std::string> texts;
    for (const Bytes& value : values) {
        texts.push_back(ipText(value));
    }
    return texts;
}

inline Bytes ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {a, b, c, d};
}

inline Bytes ipv6(const char* text) {
    Bytes bytes(16);
    ::inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

}  // namespace kelvane::test
