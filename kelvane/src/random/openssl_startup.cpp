#include "random/openssl_startup.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

#include "base/openssl_error.h"
#include "random/seed_provider.h"

namespace kelvane {
namespace {

Error failed(const std::string& step) {
    return Error(step + ": " + takeOpenSslError());
}

struct ProviderUnload {
    void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, ProviderUnload>;

// The providers this program loads, held for the life of the process.
struct LoadedProviders {
    ProviderPtr defaults;
    ProviderPtr seed;
};

Status init() {
    // Without this flag the first OpenSSL call would read the configuration,
    // which may set default properties (such as fips=yes) or activate other
    // providers, and so change or break every operation of the run.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
        return failed("initialise libcrypto");
    }
    return {};
}

Status start() {
    if (Status initialised = initLibcrypto(); !initialised) {
        return initialised;
    }
    // Made only now, after OPENSSL_init_crypto has registered OpenSSL's own
    // clean-up with atexit, so that at exit the providers are unloaded just
    // before that clean-up runs, and it frees them and all the rest.
    static LoadedProviders loaded;
    // Loading any provider turns off the automatic fallback to the default
    // one, so it is loaded by name.
    loaded.defaults.reset(OSSL_PROVIDER_load(nullptr, "default"));
    if (!loaded.defaults) {
        return failed("load the default provider");
    }
    if (OSSL_PROVIDER_add_builtin(nullptr, kSeedProviderName, seedProviderInit) != 1) {
        return failed("add the seed provider");
    }
    loaded.seed.reset(OSSL_PROVIDER_load(nullptr, kSeedProviderName));
    if (!loaded.seed) {
        return failed("load the seed provider");
    }
    // Both only before the first generator exists: OpenSSL's primary DRBG is
    // then seeded from our source, and every other generator from the primary.
    if (RAND_set_seed_source_type(nullptr, kSeedSourceName, nullptr) != 1) {
        return failed("select the seed source");
    }
    // Hash_DRBG with SHA-256 (NIST SP 800-90A, 256-bit strength) in place of
    // the default CTR_DRBG with AES-256: a run draws only a few hundred bytes
    // from these generators, and CTR_DRBG's first use, which fetches OpenSSL's
    // ciphers, made the first signature 0.5 to 0.7 ms slower than Hash_DRBG,
    // whose digest the signatures fetch anyway.
    if (RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256") != 1) {
        return failed("select the generators' type");
    }
    return {};
}

}  // namespace

Status initLibcrypto() {
    static const Status initialised = init();
    return initialised;
}

Status startOpenSsl() {
    static const Status started = start();
    return started;
}

}  // namespace kelvane
