#include "random/openssl_startup.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <string>

#include "base/openssl_handles.h"
#include "random/seed_provider.h"

namespace kelvane {
namespace {

Error failed(const std::string& step) {
    return Error(step + ": " + takeOpenSslError());
}

Status start() {
    // Without this flag the first OpenSSL call would read the configuration,
    // which may set default properties (such as fips=yes) or activate other
    // providers, and so change or break every operation of the run.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
        return failed("initialise libcrypto");
    }
    // Loading any provider turns off the automatic fallback to the default
    // one, so it is loaded by name. Both stay loaded for the process's life;
    // OpenSSL unloads them when it cleans up at exit.
    if (OSSL_PROVIDER_load(nullptr, "default") == nullptr) {
        return failed("load the default provider");
    }
    if (OSSL_PROVIDER_add_builtin(nullptr, kSeedProviderName, seedProviderInit) != 1 ||
        OSSL_PROVIDER_load(nullptr, kSeedProviderName) == nullptr) {
        return failed("load the seed provider");
    }
    // Only before the first generator exists: OpenSSL's primary DRBG is then
    // seeded from our source, and every other generator from the primary.
    if (RAND_set_seed_source_type(nullptr, kSeedSourceName, nullptr) != 1) {
        return failed("select the seed source");
    }
    return {};
}

}  // namespace

Status startOpenSsl() {
    static const Status started = start();
    return started;
}

}  // namespace kelvane
