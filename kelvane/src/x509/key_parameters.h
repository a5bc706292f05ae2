// A key's big-number parameters, by the names OpenSSL's providers give them
// (OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_EC_PUB_X, ...).
#pragma once

#include <openssl/evp.h>

#include "base/openssl_handles.h"

namespace kelvane {

// The named parameter of key (a copy, wiped when freed), or a null owner when
// it has none.
BnPtr keyParam(const EVP_PKEY* key, const char* name);

// Whether both keys have the named parameter, with the same value.
bool sameKeyParam(const EVP_PKEY* a, const EVP_PKEY* b, const char* name);

}  // namespace kelvane
