// The residue of a secret number modulo 65537, the public exponent F4, in a
// time that does not depend on the number.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace kelvane {

// value mod 65537 for a non-negative value of at most width bytes (width at
// most 65536). 2^16 = -1 (mod 65537), so the residue is the alternating sum of
// the value's 16-bit digits: one pass over all width bytes, without a
// division or a branch on the value. Fails only when OpenSSL does.
Result<std::uint32_t> residueMod65537(const BIGNUM* value, std::size_t width);

}  // namespace kelvane
