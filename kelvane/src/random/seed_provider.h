// A built-in OpenSSL provider whose one algorithm is a seed source
// (OSSL_OP_RAND) over randomBytes, so that OpenSSL's own generators (its
// primary DRBG and, above it, the public and private ones that blind RSA
// signatures) are seeded from this program's random source with its rules:
// getrandom first, the /dev/urandom fallback, the bounded first wait.
#pragma once

#include <openssl/core.h>

namespace kelvane {

// The name under which the provider is added and loaded.
inline constexpr const char* kSeedProviderName = "kelvane-seed";

// The seed source's algorithm name, for RAND_set_seed_source_type.
inline constexpr const char* kSeedSourceName = "KELVANE-SEED-SRC";

// The provider's entry point (an OSSL_provider_init_fn), for
// OSSL_PROVIDER_add_builtin.
int seedProviderInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                     const OSSL_DISPATCH** out, void** providerContext);

}  // namespace kelvane
