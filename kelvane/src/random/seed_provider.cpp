#include "random/seed_provider.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/proverr.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <span>

#include "base/openssl_error.h"
#include "random/random_source.h"

namespace kelvane {
namespace {

// Claimed as full entropy, as OpenSSL's own operating-system seed source does:
// getrandom and /dev/urandom give the kernel's cryptographic generator.
constexpr unsigned kStrength = 1024;
constexpr std::size_t kMaxRequest = 1 << 16;

// One instance of the seed source. It has no parent and keeps nothing but its
// life-cycle state; the bytes come from randomBytes, which is safe from any
// thread by itself.
struct SeedContext {
    std::atomic<int> state{EVP_RAND_STATE_UNINITIALISED};
};

SeedContext* context(void* ctx) {
    return static_cast<SeedContext*>(ctx);
}

// Fills out from the random source; on failure raises OpenSSL's "error
// retrieving entropy" with the source's own text as its data.
bool fill(unsigned char* out, std::size_t length) {
    Status filled = randomBytes(std::span<std::uint8_t>(out, length));
    if (!filled) {
        raiseOpenSslError(ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY, filled.error().text());
        return false;
    }
    return true;
}

void* newContext(void* /*providerContext*/, void* parent,
                 const OSSL_DISPATCH* /*parentCalls*/) noexcept {
    if (parent != nullptr) {
        ERR_raise(ERR_LIB_PROV, PROV_R_SEED_SOURCES_MUST_NOT_HAVE_A_PARENT);
        return nullptr;
    }
    auto* made = new (std::nothrow) SeedContext;
    if (made == nullptr) {
        ERR_raise(ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
    }
    return made;
}

void freeContext(void* ctx) noexcept {
    delete context(ctx);
}

int instantiate(void* ctx, unsigned /*strength*/, int /*predictionResistance*/,
                const unsigned char* /*personalisation*/, std::size_t /*length*/,
                const OSSL_PARAM* /*params*/) noexcept {
    context(ctx)->state = EVP_RAND_STATE_READY;
    return 1;
}

int uninstantiate(void* ctx) noexcept {
    context(ctx)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

int generate(void* ctx, unsigned char* out, std::size_t length, unsigned strength,
             int /*predictionResistance*/, const unsigned char* /*additional*/,
             std::size_t /*additionalLength*/) noexcept {
    if (context(ctx)->state != EVP_RAND_STATE_READY) {
        ERR_raise(ERR_LIB_PROV, PROV_R_NOT_INSTANTIATED);
        return 0;
    }
    if (strength > kStrength) {
        ERR_raise(ERR_LIB_PROV, PROV_R_INSUFFICIENT_DRBG_STRENGTH);
        return 0;
    }
    return fill(out, length) ? 1 : 0;
}

// Every request reads the live source, so there is nothing to reseed.
int reseed(void* ctx, int /*predictionResistance*/, const unsigned char* /*entropy*/,
           std::size_t /*entropyLength*/, const unsigned char* /*additional*/,
           std::size_t /*additionalLength*/) noexcept {
    return context(ctx)->state == EVP_RAND_STATE_READY ? 1 : 0;
}

// The seed material of a DRBG above: entropy bits at eight per byte, within
// the length bounds it gives, in memory that is wiped when it goes.
std::size_t getSeed(void* ctx, unsigned char** out, int entropy, std::size_t minLength,
                    std::size_t maxLength, int /*predictionResistance*/,
                    const unsigned char* /*additional*/,
                    std::size_t /*additionalLength*/) noexcept {
    if (context(ctx)->state != EVP_RAND_STATE_READY) {
        ERR_raise(ERR_LIB_PROV, PROV_R_NOT_INSTANTIATED);
        return 0;
    }
    const std::size_t wanted =
        std::max(entropy > 0 ? (static_cast<std::size_t>(entropy) + 7) / 8 : 0, minLength);
    if (wanted > maxLength) {
        ERR_raise(ERR_LIB_PROV, PROV_R_ENTROPY_SOURCE_STRENGTH_TOO_WEAK);
        return 0;
    }
    auto* seed = static_cast<unsigned char*>(OPENSSL_secure_malloc(wanted));
    if (seed == nullptr) {
        ERR_raise(ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!fill(seed, wanted)) {
        OPENSSL_secure_clear_free(seed, wanted);
        return 0;
    }
    *out = seed;
    return wanted;
}

void clearSeed(void* /*ctx*/, unsigned char* seed, std::size_t length) noexcept {
    OPENSSL_secure_clear_free(seed, length);
}

// Locking is asked of every parent of a DRBG that is shared between threads.
// The context has no state to guard beyond its atomic life-cycle flag, so
// taking the lock is a no-op that always succeeds.
int enableLocking(void* /*ctx*/) noexcept {
    return 1;
}

int lock(void* /*ctx*/) noexcept {
    return 1;
}

void unlock(void* /*ctx*/) noexcept {}

const OSSL_PARAM* gettableContextParams(void* /*ctx*/, void* /*providerContext*/) noexcept {
    static const OSSL_PARAM known[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return known;
}

int getContextParams(void* ctx, OSSL_PARAM* params) noexcept {
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && OSSL_PARAM_set_int(p, context(ctx)->state) != 1) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && OSSL_PARAM_set_uint(p, kStrength) != 1) {
        return 0;
    }
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && OSSL_PARAM_set_size_t(p, kMaxRequest) != 1) {
        return 0;
    }
    return 1;
}

template <class Function>
OSSL_DISPATCH entry(int id, Function* function) {
    return {id, reinterpret_cast<void (*)()>(function)};
}

const OSSL_DISPATCH* seedFunctions() {
    static const OSSL_DISPATCH functions[] = {
        entry(OSSL_FUNC_RAND_NEWCTX, newContext),
        entry(OSSL_FUNC_RAND_FREECTX, freeContext),
        entry(OSSL_FUNC_RAND_INSTANTIATE, instantiate),
        entry(OSSL_FUNC_RAND_UNINSTANTIATE, uninstantiate),
        entry(OSSL_FUNC_RAND_GENERATE, generate),
        entry(OSSL_FUNC_RAND_RESEED, reseed),
        entry(OSSL_FUNC_RAND_GET_SEED, getSeed),
        entry(OSSL_FUNC_RAND_CLEAR_SEED, clearSeed),
        entry(OSSL_FUNC_RAND_ENABLE_LOCKING, enableLocking),
        entry(OSSL_FUNC_RAND_LOCK, lock),
        entry(OSSL_FUNC_RAND_UNLOCK, unlock),
        entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, gettableContextParams),
        entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, getContextParams),
        {0, nullptr},
    };
    return functions;
}

const OSSL_ALGORITHM* queryOperation(void* /*providerContext*/, int operation,
                                     int* noCache) noexcept {
    *noCache = 0;
    if (operation != OSSL_OP_RAND) {
        return nullptr;
    }
    static const OSSL_ALGORITHM algorithms[] = {
        {kSeedSourceName, "provider=kelvane-seed", seedFunctions(),
         "getrandom, with /dev/urandom as the fallback"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    return algorithms;
}

}  // namespace

int seedProviderInit(const OSSL_CORE_HANDLE* /*handle*/, const OSSL_DISPATCH* /*in*/,
                     const OSSL_DISPATCH** out, void** providerContext) {
    static const OSSL_DISPATCH provider[] = {
        entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, queryOperation),
        {0, nullptr},
    };
    *out = provider;
    *providerContext = nullptr;
    return 1;
}

}  // namespace kelvane
