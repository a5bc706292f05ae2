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
            return Error(takeOpenSslError());
        }
        const Result<std::optional<std::uint32_t>> offset = sieve_.survivorOffset(candidate);
        if (!offset) {
            return offset.error();
        }
        if (!*offset) {
            continue;
        }
        if (BN_add_word(candidate, **offset) != 1) {
            return Error(takeOpenSslError());
        }
        if (BN_num_bits(candidate) == bits_) {
            return {};
        }
    }
}

Result<BnPtr> generatePrime(int bits, BN_CTX* ctx, const SmallPrimeSieve& sieve) {
    CandidateDraws draws(bits, sieve);
    std::array<BnPtr, 2> candidates{BnPtr(BN_new()), BnPtr(BN_new())};
    if (!candidates[0] || !candidates[1]) {
        return Error(takeOpenSslError());
    }
    // Candidates are drawn two at a time, so that Miller-Rabin to base 2, which
    // turns away nearly every composite, can test both in one pass. Each is an
    // independent draw; the first that passes every test is the prime.
    for (;;) {
        for (BnPtr& candidate : candidates) {
            if (Status drawn = draws.draw(candidate.get()); !drawn) {
                return drawn.error();
            }
        }
        const Result<std::array<Primality, 2>> screened =
            millerRabinBase2Pair(candidates[0].get(), candidates[1].get(), ctx);
        if (!screened) {
            return screened.error();
        }
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if ((*screened)[i] == Primality::composite) {
                continue;
            }
            const Result<Primality> prime =
                completesProbablePrimeTest(candidates[i].get(), kRandomMillerRabinRounds, ctx);
            if (!prime) {
                return prime.error();
            }
            if (*prime == Primality::probablePrime) {
                return std::move(candidates[i]);
            }
        }
    }
}

}  // namespace kelvane
