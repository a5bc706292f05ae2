// The strong Lucas test as the prime search ran it before its chain of V
// alone: Selfridge's D, then a chain that carries V_j, V_j+1 and Q^j. Kept as
// the reference that the shorter chain must agree with on every number.
#pragma once

#include <openssl/bn.h>

#include "base/result.h"
#include "rsa/primality.h"

namespace kelvane {

Result<Primality> strongLucasReference(const BIGNUM* n, BN_CTX* ctx);

}  // namespace kelvane
