/*
 * Compares residueMod65537 with OpenSSL's BN_mod_word, on random values of many widths and on
 * chosen values around multiples of 65537. Both tests go through expectResidue, whose ASSERT
 * leaves just that helper, so a test goes on to its next value after a failure.
 */
#include "rsa/fermat_residue.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstddef>
#include <cstdint>

#include "base/openssl_handles.h"
#include "base/result.h"

namespace kelvane {
namespace {

// The residue against BN_mod_word, for values up to the width.
void expectResidue(const BIGNUM* value, std::size_t width) {
    const Result<std::uint32_t> rest = residueMod65537(value, width);
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(*rest, BN_mod_word(value, 65537))
        << BN_num_bits(value) << " bits in " << width << " bytes";
}

TEST(ResidueMod65537, MatchesDivisionForRandomValuesOfEveryWidth) {
    for (std::size_t width : {1u, 2u, 3u, 8u, 127u, 128u, 255u, 256u, 257u, 512u}) {
        for (int draw = 0; draw < 200; ++draw) {
            BnPtr value(BN_new());
            // Lengths below the width too: the leading bytes are zero.
            const int bits = 1 + draw % static_cast<int>(8 * width);
            // For width 1 the lengths cycle through 1 to 8 bits; from width 127 up, the 200 draws
            // reach lengths of 1 to 200 bits.
            ASSERT_EQ(BN_rand(value.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), 1);
            expectResidue(value.get(), width);
        }
    }
}

TEST(ResidueMod65537, HandlesTheEdges) {
    BnCtxPtr ctx(BN_CTX_new());
    // 65536 is -1 mod 65537, the largest residue; 131074 = 2 * 65537 and 4294967295 = 65535 *
    // 65537 leave 0.
    const BN_ULONG words[] = {0, 1, 65535, 65536, 65537, 65538, 131073, 131074, 4294967295u};
    for (BN_ULONG w : words) {
        BnPtr value(BN_new());
        BN_set_word(value.get(), w);
        expectResidue(value.get(), 256);
    }
    // 2^2048 - 1, and multiples of 65537 near the top of the width, plus and
    // minus one.
    BnPtr top(BN_new());
    BN_set_bit(top.get(), 2048);
    BN_sub_word(top.get(), 1);
    expectResidue(top.get(), 256);
    for (int i = 0; i < 50; ++i) {
        BnPtr multiple(BN_new());
        // 2031 bits times the 17-bit 65537 gives 2047 or 2048 bits, so the product always fits 256
        // bytes.
        ASSERT_EQ(BN_rand(multiple.get(), 2031, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
        ASSERT_EQ(BN_mul_word(multiple.get(), 65537), 1);
        const Result<std::uint32_t> rest = residueMod65537(multiple.get(), 256);
        ASSERT_TRUE(rest);
        EXPECT_EQ(*rest, 0u);
        // The neighbours leave 1 and, after taking off 2, 65536.
        BN_add_word(multiple.get(), 1);
        expectResidue(multiple.get(), 256);
        BN_sub_word(multiple.get(), 2);
        expectResidue(multiple.get(), 256);
    }
}

}  // namespace
}  // namespace kelvane
