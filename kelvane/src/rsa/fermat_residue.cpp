#include "rsa/fermat_residue.h"

#include <openssl/bn.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"

namespace kelvane {

Result<std::uint32_t> residueMod65537(const BIGNUM* value, std::size_t width) {
    constexpr std::uint64_t kModulus = 65537;
    assert(width <= 65536);
    // An even number of bytes, little-endian; BN_bn2lebinpad reads the whole
    // width whatever the value.
    SecretBytes octets(width + width % 2);
    if (BN_bn2lebinpad(value, octets.data(), static_cast<int>(octets.size())) < 0) {
        return Error(takeArithmeticError());
    }
    // Digit k weighs 2^(16 k) = (-1)^k. Adding 65537 for each odd digit keeps
    // the sum positive: it ends below 2^32 for the widths allowed.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < octets.size(); i += 2) {
        const std::uint64_t digit = octets[i] | (std::uint64_t{octets[i + 1]} << 8);
        if ((i / 2) % 2 == 0) {
            sum += digit;
        } else {
            sum += kModulus - digit;
        }
    }
    // Once more with the sum's two digits, sum = h 2^16 + l = l - h: adding
    // 65537 gives rest in [1, 2 * 65537), and one subtraction of 65537, chosen
    // by a mask, brings it below 65537.
    std::uint64_t rest = (sum & 0xFFFF) + kModulus - (sum >> 16);
    const std::uint64_t lowered = rest - kModulus;
    const std::uint64_t below = lowered >> 63;  // 1 when rest < 65537
    rest = (rest & (0 - below)) | (lowered & (below - 1));
    return static_cast<std::uint32_t>(rest);
}

}  // namespace kelvane
