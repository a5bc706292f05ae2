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

}  // namespace

SecretString encodePem(std::string_view type, std::span<const std::uint8_t> der) {
    const std::size_t lines = (der.size() + kOctetsPerLine - 1) / kOctetsPerLine;
    const std::size_t body = (der.size() + 2) / 3 * 4 + lines;
    const std::string_view beginLine[] = {"-----BEGIN ", type, "-----\n"};
    const std::string_view endLine[] = {"-----END ", type, "-----\n"};
    std::size_t size = body;
    for (std::string_view piece : beginLine) {
        size += piece.size();
    }
    for (std::string_view piece : endLine) {
        size += piece.size();
    }
    // The whole text is sized once and each line encoded straight into it, so
    // that no secret passes through a temporary and a long certificate is not
    // resized line by line. EVP_EncodeBlock writes a NUL after the characters,
    // which the line feed then replaces.
    SecretString text(size, '\0');
    std::size_t at = 0;
    const auto put = [&](std::string_view piece) {
        piece.copy(text.data() + at, piece.size());
        at += piece.size();
    };
    for (std::string_view piece : beginLine) {
        put(piece);
    }
    for (std::size_t from = 0; from < der.size(); from += kOctetsPerLine) {
        const std::size_t chunk = std::min(kOctetsPerLine, der.size() - from);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + at),
                                            der.data() + from, static_cast<int>(chunk));
        at += static_cast<std::size_t>(written);
        text[at++] = '\n';
    }
    for (std::string_view piece : endLine) {
        put(piece);
    }
    return text;
}

}  // namespace kelvane
