#include "pem/pem_encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace kelvane {
namespace {

// 48 octets make one full line of 64 base64 characters.
constexpr std::size_t kOctetsPerLine = 48;
constexpr std::size_t kCharactersPerLine = 64;

}  // namespace

SecretString encodePem(std::string_view type, std::span<const std::uint8_t> der) {
    const std::size_t lines = (der.size() + kOctetsPerLine - 1) / kOctetsPerLine;
    const std::size_t body = (der.size() + 2) / 3 * 4 + lines;
    SecretString text;
    text.reserve(2 * (type.size() + 16) + body + 1);
    text.append("-----BEGIN ").append(type).append("-----\n");
    // Each line is encoded straight into the text, so that no secret passes
    // through a temporary. EVP_EncodeBlock writes a NUL after the characters,
    // which the line feed then replaces.
    for (std::size_t at = 0; at < der.size(); at += kOctetsPerLine) {
        const std::size_t chunk = std::min(kOctetsPerLine, der.size() - at);
        const std::size_t start = text.size();
        text.resize(start + kCharactersPerLine + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + start),
                                            der.data() + at, static_cast<int>(chunk));
        text.resize(start + static_cast<std::size_t>(written));
        text.push_back('\n');
    }
    text.append("-----END ").append(type).append("-----\n");
    return text;
}

}  // namespace kelvane
