// The owner of an OpenSSL certificate object.
#pragma once

#include <memory>

#include <openssl/x509.h>

#include "base/openssl_handles.h"

namespace kelvane {

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;

}  // namespace kelvane
