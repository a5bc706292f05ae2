#include "x509/key_pair_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/message_format.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "base/unique_fd.h"
#include "pem/pem_decoding.h"
#include "x509/key_parameters.h"
#include "x509/parsed_certificate.h"

namespace kelvane {
namespace {

using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<OSSL_DECODER_CTX_free>>;

// The whole content of a file. It may hold a private key, so it is kept in
// memory that is wiped when freed.
Result<SecretBytes> readWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return systemError("open", path, errno);
    }
    // Room for the whole file and one octet more, so that a file that does not
    // change while it is read takes one read and one end-of-file read. Growing
    // goes through the wiping allocator, which clears each block it gives up.
    struct stat status = {};
    std::size_t room = 4096;
    // The size is only a hint: where fstat fails or reports 0, as it does for pipes, reading
    // starts with 4096 octets and grows as needed.
    if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) {
        room = static_cast<std::size_t>(status.st_size) + 1;
    }
    SecretBytes content(room);
    std::size_t filled = 0;
    while (true) {
        // The buffer must grow before the read: a read with no room left would return 0 and be
        // taken for the end of the file, cutting the content short.
        if (filled == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t n = retryOnEintr(
            [&] { return ::read(fd.get(), content.data() + filled, content.size() - filled); });
        if (n < 0) {
            return systemError("read", path, errno);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // Drops the unused room, so that the zero octets behind the data do not become part of the
    // text.
    content.resize(filled);
    return content;
}

std::string_view asText(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isPrivateKeyType(std::string_view type) {
    // The space before the suffix matters: "RSA PRIVATE KEY" matches, "XPRIVATE KEY" does not.
    return type == "PRIVATE KEY" || type.ends_with(" PRIVATE KEY");
}

// Decodes DER of exactly one structure ("type-specific" for PKCS#1 and SEC 1,
// "PrivateKeyInfo" for PKCS#8) into a private key; no trailing octets allowed.
EvpPkeyPtr decodePrivateKey(const SecretBytes& der, const char* structure, const char* keyType) {
    EVP_PKEY* key = nullptr;
    DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", structure, keyType, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
    if (!ctx) {
        ERR_clear_error();
        return nullptr;
    }
    const unsigned char* data = der.data();
    std::size_t length = der.size();
    // The call advances data and lowers length by what it consumed, so a length above 0 afterwards
    // means trailing octets.
    int decoded = OSSL_DECODER_from_data(ctx.get(), &data, &length);
    // A failed decode is an ordinary outcome while formats are being tried. Its entries must not
    // stay in the thread's error queue, where a later error report could pick them up.
    ERR_clear_error();
    // Ownership is taken before the checks, so a key that was decoded but is refused for trailing
    // octets is still freed.
    EvpPkeyPtr owned(key);
    if (decoded != 1 || !owned || length != 0) {
        return nullptr;
    }
    return owned;
}

Result<EvpPkeyPtr> parsePrivateKey(const SecretBytes& der) {
    if (EvpPkeyPtr rsa = decodePrivateKey(der, "type-specific", "RSA")) {
        return rsa;
    }
    // No key type is given, so PKCS#8 keys of other algorithms decode too. They are refused by
    // name at once instead of falling through to the general parse error.
    if (EvpPkeyPtr wrapped = decodePrivateKey(der, "PrivateKeyInfo", nullptr)) {
        if (EVP_PKEY_is_a(wrapped.get(), "RSA") || EVP_PKEY_is_a(wrapped.get(), "EC")) {
            return wrapped;
        }
        return Error("tls: found unknown private key type in PKCS#8 wrapping");
    }
    if (EvpPkeyPtr ec = decodePrivateKey(der, "type-specific", "EC")) {
        return ec;
    }
    return Error("tls: failed to parse private key");
}

// RSA keys are compared by modulus, EC keys by both coordinates of the public point. A parameter
// that either key lacks counts as a mismatch, and a null publicKey ends in the unknown algorithm
// error.
Status checkKeyMatches(const EVP_PKEY* publicKey, const EVP_PKEY* privateKey) {
    if (publicKey != nullptr && EVP_PKEY_is_a(publicKey, "RSA")) {
        if (!EVP_PKEY_is_a(privateKey, "RSA")) {
            return Error("tls: private key type does not match public key type");
        }
        if (!sameKeyParam(publicKey, privateKey, OSSL_PKEY_PARAM_RSA_N)) {
            return Error("tls: private key does not match public key");
        }
        return {};
    }
    if (publicKey != nullptr && EVP_PKEY_is_a(publicKey, "EC")) {
        if (!EVP_PKEY_is_a(privateKey, "EC")) {
            return Error("tls: private key type does not match public key type");
        }
        if (!sameKeyParam(publicKey, privateKey, OSSL_PKEY_PARAM_EC_PUB_X) ||
            !sameKeyParam(publicKey, privateKey, OSSL_PKEY_PARAM_EC_PUB_Y)) {
            return Error("tls: private key does not match public key");
        }
        return {};
    }
    return Error("tls: unknown public key algorithm");
}

}  // namespace

Result<LoadedKeyPair> loadKeyPair(const std::string& certificatePath, const std::string& keyPath) {
    Result<SecretBytes> certificateFile = readWholeFile(certificatePath);
    if (!certificateFile) {
        return certificateFile.error();
    }
    Result<SecretBytes> keyFile = readWholeFile(keyPath);
    if (!keyFile) {
        return keyFile.error();
    }
    return parseKeyPair(asText(*certificateFile), asText(*keyFile));
}

Result<LoadedKeyPair> parseKeyPair(std::string_view certificateText, std::string_view keyText) {
    LoadedKeyPair loaded;
    std::vector<std::string> skipped;
    std::string_view rest = certificateText;
    while (std::optional<PemBlock> block = decodePem(rest)) {
        if (block->type == "CERTIFICATE") {
            loaded.certificateChain.emplace_back(block->der.begin(), block->der.end());
        } else {
            skipped.push_back(std::move(block->type));
        }
    }
    if (loaded.certificateChain.empty()) {
        if (skipped.empty()) {
            return Error("tls: failed to find any PEM data in certificate input");
        }
        if (skipped.size() == 1 && skipped.front().ends_with("PRIVATE KEY")) {
            return Error(
                "tls: failed to find certificate PEM data in certificate input, but did find a "
                "private key; PEM inputs may have been switched");
        }
        return Error(formatMessage(
            "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping "
            "PEM blocks of the following types: %v",
            {formatList(skipped)}));
    }

    skipped.clear();
    std::optional<PemBlock> keyBlock;
    rest = keyText;
    while (std::optional<PemBlock> block = decodePem(rest)) {
        if (isPrivateKeyType(block->type)) {
            keyBlock = std::move(block);
            break;
        }
        skipped.push_back(std::move(block->type));
    }
    if (!keyBlock) {
        if (skipped.empty()) {
            return Error("tls: failed to find any PEM data in key input");
        }
        if (skipped.size() == 1 && skipped.front() == "CERTIFICATE") {
            return Error(
                "tls: found a certificate rather than a key in the PEM for the private key");
        }
        return Error(formatMessage(
            "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
            "skipping PEM blocks of the following types: %v",
            {formatList(skipped)}));
    }

    Result<ParsedCertificate> leaf = parseCertificate(loaded.certificateChain.front());
    if (!leaf) {
        return leaf.error();
    }
    Result<EvpPkeyPtr> key = parsePrivateKey(keyBlock->der);
    if (!key) {
        return key.error();
    }
    if (Status match = checkKeyMatches(leaf->publicKey.get(), key->get()); !match) {
        return match.error();
    }
    loaded.leaf = std::move(*leaf);
    loaded.privateKey = std::move(*key);
    return loaded;
}

}  // namespace kelvane
