// Owners for the OpenSSL objects that only the tests and benchmarks use, beside
// the program's own in base/openssl_handles.h and x509/certificate_handle.h,
// which come with them.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/param_build.h>
#include <openssl/x509_vfy.h>

#include "base/openssl_handles.h"
#include "x509/certificate_handle.h"

namespace kelvane {

using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;
using OsslParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;

}  // namespace kelvane
