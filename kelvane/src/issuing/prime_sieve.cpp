#include "issuing/prime_sieve.h"

#include <array>
#include <limits>

namespace kelvane {
namespace {

// Odd offsets looked at per pass: the first survivor lies within a few dozen
// of the start on average, so one pass nearly always finds it.
constexpr std::uint32_t kWindow = 256;
constexpr std::uint32_t kOffsetLimit = 1u << 20;

// The odd primes in order, count of them, by the sieve of Eratosthenes.
std::vector<std::uint32_t> oddPrimes(std::size_t count) {
    std::vector<std::uint32_t> primes;
    std::size_t limit = 64;
    while (primes.size() < count) {
        limit *= 2;
        primes.clear();
        std::vector<bool> composite(limit, false);
        for (std::size_t i = 3; i < limit && primes.size() < count; i += 2) {
            if (composite[i]) {
                continue;
            }
            primes.push_back(static_cast<std::uint32_t>(i));
            for (std::size_t j = i * i; j < limit; j += 2 * i) {
                composite[j] = true;
            }
        }
    }
    return primes;
}

}  // namespace

SmallPrimeSieve::SmallPrimeSieve(std::size_t primeCount) : primes_(oddPrimes(primeCount)) {
    std::size_t i = 0;
    while (i < primes_.size()) {
        Group group{1, i, 0};
        while (i < primes_.size() &&
               group.product <= std::numeric_limits<BN_ULONG>::max() / primes_[i]) {
            group.product *= primes_[i];
            ++group.count;
            ++i;
        }
        groups_.push_back(group);
    }
}

const SmallPrimeSieve& SmallPrimeSieve::standard() {
    static const SmallPrimeSieve sieve(1024);
    return sieve;
}

bool SmallPrimeSieve::residues(const BIGNUM* n, std::vector<std::uint32_t>& out) const {
    out.resize(primes_.size());
    for (const Group& group : groups_) {
        const BN_ULONG rest = BN_mod_word(n, group.product);
        if (rest == static_cast<BN_ULONG>(-1)) {
            return false;
        }
        for (std::size_t k = group.first; k < group.first + group.count; ++k) {
            out[k] = static_cast<std::uint32_t>(rest % primes_[k]);
        }
    }
    return true;
}

std::optional<std::uint32_t> SmallPrimeSieve::survivorOffset(const BIGNUM* start) const {
    std::vector<std::uint32_t> rest;
    if (!residues(start, rest)) {
        return std::nullopt;
    }
    // Bit j of the window stands for start + 2 * (base + j).
    std::array<bool, kWindow> struck{};
    for (std::uint32_t base = 0; 2 * base < kOffsetLimit; base += kWindow) {
        struck.fill(false);
        for (std::size_t i = 0; i < primes_.size(); ++i) {
            const std::uint64_t p = primes_[i];
            // start + 2j = 0 (mod p)  <=>  j = -start / 2 (mod p); 2 has the
            // inverse (p + 1) / 2.
            const std::uint64_t root = (p - rest[i]) % p * ((p + 1) / 2) % p;
            // The first j >= base with j = root (mod p), relative to base.
            std::uint64_t j = (root + p - base % p) % p;
            for (; j < kWindow; j += p) {
                struck[j] = true;
            }
        }
        for (std::uint32_t j = 0; j < kWindow; ++j) {
            if (!struck[j]) {
                return 2 * (base + j);
            }
        }
    }
    return std::nullopt;
}

bool SmallPrimeSieve::hasSmallFactor(const BIGNUM* n) const {
    std::vector<std::uint32_t> rest;
    if (!residues(n, rest)) {
        return false;
    }
    for (std::uint32_t r : rest) {
        if (r == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace kelvane
