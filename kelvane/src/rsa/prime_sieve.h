// Trial division of prime candidates by the odd primes below a bound, done as a
// sieve over the odd numbers that follow a random start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

namespace kelvane {

class SmallPrimeSieve {
    // Numbers of up to this many 64-bit limbs may take the fast reduction.
    static constexpr std::size_t kMaxLimbs = 32;

  public:
    // The odd primes 3, 5, 7, ... up to the primeCount-th of them. Candidates
    // of up to fastBits bits (at most 2048) take the fast reduction, larger
    // ones a division by each group's product; both give the same residues.
    explicit SmallPrimeSieve(std::size_t primeCount, int fastBits = 64 * kMaxLimbs);

    // The sieve the key generator uses; its size is chosen by measurement.
    static const SmallPrimeSieve& standard();

    // The smallest even offset delta < 2^20 for which start + delta (start odd)
    // has none of the sieve's primes as a factor, or nothing when that range
    // holds no such number; an error when OpenSSL fails. Candidates are assumed
    // larger than the largest prime.
    Result<std::optional<std::uint32_t>> survivorOffset(const BIGNUM* start) const;

    const std::vector<std::uint32_t>& primes() const { return primes_; }

  private:
    // Products of consecutive primes below 2^58, so that one reduction yields
    // the residues of several primes.
    struct Group {
        std::uint64_t product;
        std::size_t first;
        std::size_t count;
    };

    // The standard sieve's tables, made at compile time.
    struct StandardTables;
    explicit SmallPrimeSieve(const StandardTables& tables);

    // The residues of a candidate give the candidate back (their moduli's
    // product exceeds it), so they live in memory that is wiped when freed.
    using Residues = std::vector<std::uint32_t, WipingAllocator<std::uint32_t>>;
    bool residues(const BIGNUM* n, Residues& out) const;

    std::size_t limbs_;  // the fast reduction's limit, in limbs
    std::vector<std::uint32_t> primes_;
    std::vector<Group> groups_;
    // For group g, 2^(64 i) mod its product at [g * limbs_ + i], i < limbs_.
    std::vector<std::uint64_t> limbWeights_;
};

}  // namespace kelvane
