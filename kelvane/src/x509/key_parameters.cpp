/*
 * Reads one big number at a time out of a key and compares such numbers between two keys.
 */
#include "x509/key_parameters.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/openssl_handles.h"

namespace kelvane {

BnPtr keyParam(const EVP_PKEY* key, const char* name) {
    // Must start as null: EVP_PKEY_get_bn_param then allocates the number, and BnPtr takes it
    // over.
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return BnPtr(value);
}

bool sameKeyParam(const EVP_PKEY* a, const EVP_PKEY* b, const char* name) {
    const BnPtr x = keyParam(a, name);
    const BnPtr y = keyParam(b, name);
    return x && y && BN_cmp(x.get(), y.get()) == 0;
}

}  // namespace kelvane
