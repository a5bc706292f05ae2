// Preloaded into a run of the built binary: libcrypto's initialisation fails
// where the program asks for it without the configuration file, as it does
// when libcrypto cannot start (OPENSSL_init_crypto after OPENSSL_cleanup, or
// out of memory), with OpenSSL's own error. Every other call goes through to
// OpenSSL.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdint>

extern "C" int OPENSSL_init_crypto(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
    if ((opts & OPENSSL_INIT_NO_LOAD_CONFIG) != 0) {
        ERR_raise(ERR_LIB_CRYPTO, ERR_R_INIT_FAIL);
        return 0;
    }
    using Init = int (*)(std::uint64_t, const OPENSSL_INIT_SETTINGS*);
    static const auto real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "OPENSSL_init_crypto"));
    return real(opts, settings);
}
