#include "x509/openssl_warm_up.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

#include "base/openssl_handles.h"

namespace kelvane {
namespace {

using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<OSSL_DECODER_CTX_free>>;

// An RSA public key from public numbers: the 1024-bit prime of RFC 2409 as a
// stand-in modulus (never used to verify anything) and e = 65537.
EvpPkeyPtr publicKey() {
    BnPtr n(BN_get_rfc2409_prime_1024(nullptr));
    BnPtr e(BN_new());
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder || BN_set_word(e.get(), 65537) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(made);
}

}  // namespace

void warmUpOpenSsl() {
    // SHA-1, as the key identifier fetches it.
    const std::uint8_t octet = 0;
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    (void)EVP_Digest(&octet, 1, digest, &length, EVP_sha1(), nullptr);

    // The RSA key management, the signature and SHA-256, as signing fetches
    // them (verification fetches the same signature implementation).
    EvpPkeyPtr key = publicKey();
    if (key) {
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (ctx) {
            (void)EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                                          nullptr);
        }
        // The decoders of a SubjectPublicKeyInfo, as reading a certificate
        // back uses them.
        unsigned char* der = nullptr;
        const int derLength = i2d_PUBKEY(key.get(), &der);
        if (derLength > 0) {
            const unsigned char* next = der;
            EvpPkeyPtr decoded(d2i_PUBKEY(nullptr, &next, derLength));
        }
        OPENSSL_free(der);
    }

    // The decoders of a PKCS#1 RSAPrivateKey, as reading the key back uses
    // them; made and dropped without any data.
    EVP_PKEY* none = nullptr;
    DecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(
        &none, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
    ERR_clear_error();
}

}  // namespace kelvane
