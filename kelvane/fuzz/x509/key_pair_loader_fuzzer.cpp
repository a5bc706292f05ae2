// Feeds arbitrary text to the PEM decoder and the key-pair loader. The input up
// to its first NUL octet is the certificate file, the rest the key file; without
// a NUL both files hold the whole input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "pem/pem_decoding.h"
#include "x509/key_pair_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view certificateText = input;
    std::string_view keyText = input;
    if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        certificateText = input.substr(0, nul);
        keyText = input.substr(nul + 1);
    }

    // Every block the decoder returns lies within the input, and the rest shrinks.
    std::string_view rest = input;
    while (auto block = kelvane::decodePem(rest)) {
        if (block->der.size() > input.size() || rest.size() >= input.size()) {
            __builtin_trap();
        }
    }

    kelvane::Result<kelvane::LoadedKeyPair> loaded =
        kelvane::parseKeyPair(certificateText, keyText);
    // A loaded pair has a chain, a key, and the chain's first certificate parsed.
    if (loaded && (loaded->certificateChain.empty() || !loaded->privateKey ||
                   loaded->leaf.raw != loaded->certificateChain.front())) {
        __builtin_trap();
    }
    return 0;
}
