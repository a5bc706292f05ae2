#include "rsa/prime_generation.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <vector>

#include "base/openssl_handles.h"
#include "rsa/prime_sieve.h"

namespace kelvane {
namespace {

// Every bit that a draw leaves to chance takes both values over many draws;
// the two top bits and the lowest are always set, and nothing lies above the
// length. A bit that some step fixed (a mask that drops one bit of the top
// octet, say) shows up as a position with one value only.
//
// Were each free bit of a draw a fair coin, the chance that some position
// among the at most 1,021 of a length shows one value in all 256 draws would
// be at most 1021 * 2 * 2^-256 < 2^-245. The bits below 2^20 are moved by the
// sieve's step and are not exactly fair; even were every bit as biased as
// 3 to 1, the chance stays below 1021 * 2 * (3/4)^256 < 2^-95, for each
// length: the test does not fail at random.
TEST(CandidateDraws, LeaveEveryFreeBitToChanceAndFixTheTopTwoAndTheLowest) {
    constexpr int kDraws = 256;
    for (const int bits : {1024, 1021}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        CandidateDraws draws(bits, SmallPrimeSieve::standard());
        BnPtr candidate(BN_new());
        ASSERT_TRUE(candidate);
        std::vector<int> ones(static_cast<std::size_t>(bits), 0);
        for (int i = 0; i < kDraws; ++i) {
            ASSERT_TRUE(draws.draw(candidate.get()));
            ASSERT_EQ(BN_num_bits(candidate.get()), bits);
            for (int bit = 0; bit < bits; ++bit) {
                ones[static_cast<std::size_t>(bit)] += BN_is_bit_set(candidate.get(), bit);
            }
        }
        for (const int fixed : {0, bits - 2, bits - 1}) {
            EXPECT_EQ(ones[static_cast<std::size_t>(fixed)], kDraws) << "bit " << fixed;
        }
        for (int bit = 1; bit < bits - 2; ++bit) {
            const int set = ones[static_cast<std::size_t>(bit)];
            EXPECT_TRUE(set > 0 && set < kDraws)
                << "bit " << bit << " set in " << set << " of " << kDraws << " draws";
        }
    }
}

}  // namespace
}  // namespace kelvane
