/*
 * Finds a random prime by drawing candidates until one passes. CandidateDraws turns random octets
 * into an odd number and lets the sieve step it past small factors. ScreenedDraws fills two slots
 * that way, tests both to base 2 and moves out those that pass, and generatePrime gives these the
 * longer test. A rejected candidate's BIGNUM stays in its slot for the next draw to overwrite. The
 * sieve is held by reference, so it must outlive both classes.
 */
#include "rsa/prime_generation.h"

#include <openssl/bn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "random/random_source.h"
#include "rsa/primality.h"
#include "rsa/prime_sieve.h"

namespace kelvane {

CandidateDraws::CandidateDraws(int bits, const SmallPrimeSieve& sieve)
    : bits_(bits), sieve_(sieve), octets_(static_cast<std::size_t>(bits + 7) / 8) {}

Status CandidateDraws::draw(BIGNUM* candidate) {
    // Unused high bits of the first octet, 0 to 7. For 1020 bits there are 128 octets, so excess
    // is 4 and the mask below is 0x0F.
    const unsigned excess =
        static_cast<unsigned>(8 * octets_.size()) - static_cast<unsigned>(bits_);
    for (;;) {
        if (Status drawn = randomBytes(octets_); !drawn) {
            return drawn;
        }
        // Drop the bits above the length, set the two top bits and the lowest bit.
        octets_[0] &= static_cast<std::uint8_t>(0xFF >> excess);
        if (BN_bin2bn(octets_.data(), static_cast<int>(octets_.size()), candidate) == nullptr ||
            BN_set_bit(candidate, bits_ - 1) != 1 || BN_set_bit(candidate, bits_ - 2) != 1 ||
            BN_set_bit(candidate, 0) != 1) {
            return Error(takeArithmeticError());
        }
        const Result<std::optional<std::uint32_t>> offset = sieve_.survivorOffset(candidate);
        if (!offset) {
            return offset.error();
        }
        if (!*offset) {
            continue;
        }
        if (BN_add_word(candidate, **offset) != 1) {
            return Error(takeArithmeticError());
        }
        // Adding the offset to a start just below 2^bits can carry into one more bit; such a
        // number is dropped and the loop draws afresh.
        if (BN_num_bits(candidate) == bits_) {
            return {};
        }
    }
}

ScreenedDraws::ScreenedDraws(int bits, const SmallPrimeSieve& sieve) : draws_(bits, sieve) {}

Result<std::array<BnPtr, 2>> ScreenedDraws::drawAndScreen(BN_CTX* ctx) {
    for (BnPtr& candidate : drawn_) {
        // Made anew for each candidate that left with the last pair.
        if (!candidate && !(candidate = BnPtr(BN_secure_new()))) {
            return Error(takeArithmeticError());
        }
        if (Status drawn = draws_.draw(candidate.get()); !drawn) {
            return drawn.error();
        }
    }
    const Result<std::array<Primality, 2>> screened =
        millerRabinBase2Pair(drawn_[0].get(), drawn_[1].get(), ctx);
    if (!screened) {
        return screened.error();
    }
    std::array<BnPtr, 2> passed;
    for (std::size_t i = 0; i < drawn_.size(); ++i) {
        if ((*screened)[i] == Primality::probablePrime) {
            passed[i] = std::move(drawn_[i]);
        }
    }
    return passed;
}

Result<BnPtr> generatePrime(int bits, BN_CTX* ctx, const SmallPrimeSieve& sieve) {
    ScreenedDraws screened(bits, sieve);
    // Each candidate is an independent draw; the first that passes every test
    // is the prime.
    for (;;) {
        Result<std::array<BnPtr, 2>> passed = screened.drawAndScreen(ctx);
        if (!passed) {
            return passed.error();
        }
        // Slots are tried in draw order; when the first is accepted, the second is freed untested.
        for (BnPtr& candidate : *passed) {
            if (!candidate) {
                continue;
            }
            const Result<Primality> prime =
                completesProbablePrimeTest(candidate.get(), kRandomMillerRabinRounds, ctx);
            if (!prime) {
                return prime.error();
            }
            if (*prime == Primality::probablePrime) {
                // candidate is a reference into passed, so a plain return would not move it.
                return std::move(candidate);
            }
        }
    }
}

}  // namespace kelvane
