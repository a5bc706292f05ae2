#include "rsa/prime_generation.h"

#include <array>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "random/random_source.h"
#include "rsa/primality.h"

namespace kelvane {
namespace {

// Draws random starts until one steps to a number without small prime factors
// that still has exactly bits bits, and leaves that number in candidate.
Status drawCandidate(BIGNUM* candidate, int bits, SecretBytes& octets,
                     const SmallPrimeSieve& sieve) {
    const unsigned excess = static_cast<unsigned>(8 * octets.size()) - static_cast<unsigned>(bits);
    for (;;) {
        if (Status drawn = randomBytes(octets); !drawn) {
            return drawn;
        }
        // Drop the bits above the length, set the two top bits (so that the
        // product of two such primes has exactly twice the length) and the
        // lowest bit.
        octets[0] &= static_cast<std::uint8_t>(0xFF >> excess);
        if (BN_bin2bn(octets.data(), static_cast<int>(octets.size()), candidate) == nullptr ||
            BN_set_bit(candidate, bits - 1) != 1 || BN_set_bit(candidate, bits - 2) != 1 ||
            BN_set_bit(candidate, 0) != 1) {
            return Error(takeOpenSslError());
        }
        const std::optional<std::uint32_t> offset = sieve.survivorOffset(candidate);
        if (!offset) {
            continue;
        }
        if (BN_add_word(candidate, *offset) != 1) {
            return Error(takeOpenSslError());
        }
        if (BN_num_bits(candidate) == bits) {
            return {};
        }
    }
}

}  // namespace

Result<BnPtr> generatePrime(int bits, BN_CTX* ctx, const SmallPrimeSieve& sieve) {
    SecretBytes octets(static_cast<std::size_t>(bits + 7) / 8);
    std::array<BnPtr, 2> candidates{BnPtr(BN_new()), BnPtr(BN_new())};
    if (!candidates[0] || !candidates[1]) {
        return Error(takeOpenSslError());
    }
    // Candidates are drawn two at a time, so that Miller-Rabin to base 2, which
    // turns away nearly every composite, can test both in one pass. Each is an
    // independent draw; the first that passes every test is the prime.
    for (;;) {
        for (BnPtr& candidate : candidates) {
            if (Status drawn = drawCandidate(candidate.get(), bits, octets, sieve); !drawn) {
                return drawn.error();
            }
        }
        const std::array<bool, 2> passed =
            millerRabinBase2Pair(candidates[0].get(), candidates[1].get(), ctx);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!passed[i]) {
                continue;
            }
            Result<bool> prime =
                completesProbablePrimeTest(candidates[i].get(), kRandomMillerRabinRounds, ctx);
            if (!prime) {
                return prime.error();
            }
            if (*prime) {
                return std::move(candidates[i]);
            }
        }
    }
}

}  // namespace kelvane
