#include "rsa/prime_sieve.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"

namespace kelvane {
namespace {

// Odd offsets looked at per pass: the first survivor lies within a few dozen
// of the start on average, so one pass nearly always finds it.
constexpr std::uint32_t kWindow = 256;
constexpr std::uint32_t kOffsetLimit = 1u << 20;
// Group products stay below 2^58: a limb times a weight is below 2^122, and a
// sum of 32 such products still fits in 128 bits.
constexpr std::uint64_t kGroupLimit = std::uint64_t{1} << 58;

// __extension__ keeps -Wpedantic quiet about __int128, and it takes a typedef only.
__extension__ typedef unsigned __int128 Uint128;  // NOLINT(modernize-use-using)

// The odd primes in order, count of them, by the sieve of Eratosthenes over
// the odd numbers below a bound on the last of them: the m-th prime is below
// m (ln m + ln ln m) for m >= 6 (Rosser), and the count-th odd prime is the
// (count + 1)-th prime.
std::vector<std::uint32_t> oddPrimes(std::size_t count) {
    const double m = static_cast<double>(std::max<std::size_t>(count + 1, 6));
    std::size_t limit = static_cast<std::size_t>(m * (std::log(m) + std::log(std::log(m)))) + 1;
    std::vector<std::uint32_t> primes;
    primes.reserve(count);
    for (;; limit *= 2) {  // the bound holds, so this runs once
        primes.clear();
        // composite[i] stands for 2i + 1.
        std::vector<bool> composite(limit / 2 + 1, false);
        for (std::size_t i = 1; 2 * i + 1 < limit && primes.size() < count; ++i) {
            if (composite[i]) {
                continue;
            }
            const std::size_t p = 2 * i + 1;
            primes.push_back(static_cast<std::uint32_t>(p));
            for (std::size_t j = p * p; j < limit; j += 2 * p) {
                composite[j / 2] = true;
            }
        }
        if (primes.size() == count) {
            return primes;
        }
    }
}

}  // namespace

SmallPrimeSieve::SmallPrimeSieve(std::size_t primeCount, int fastBits)
    : limbs_(std::clamp<std::size_t>((static_cast<std::size_t>(std::max(fastBits, 0)) + 63) / 64, 1,
                                     kMaxLimbs)),
      primes_(oddPrimes(primeCount)) {
    std::size_t i = 0;
    while (i < primes_.size()) {
        Group group{1, i, 0};
        while (i < primes_.size() && group.product < kGroupLimit / primes_[i]) {
            group.product *= primes_[i];
            ++group.count;
            ++i;
        }
        groups_.push_back(group);
        std::uint64_t weight = 1 % group.product;
        for (std::size_t limb = 0; limb < limbs_; ++limb) {
            limbWeights_.push_back(weight);
            weight = static_cast<std::uint64_t>((Uint128{weight} << 64) % group.product);
        }
    }
}

// 2048 odd primes, 3 to 17881, chosen by measurement: every composite the
// sieve lets through costs a 1024-bit exponentiation, and at this size the
// sieve costs a draw about a tenth of that. Smaller sieves let more composites
// through, larger ones cost more per draw than they save. Its fast reduction
// covers the 1024-bit candidates of RSA-2048 and no more, since its table is
// built at each run's start.
const SmallPrimeSieve& SmallPrimeSieve::standard() {
    static const SmallPrimeSieve sieve(2048, 1024);
    return sieve;
}

bool SmallPrimeSieve::residues(const BIGNUM* n, Residues& out) const {
    out.resize(primes_.size());
    const std::size_t limbCount = (static_cast<std::size_t>(BN_num_bits(n)) + 63) / 64;
    if (limbCount > limbs_) {
        for (const Group& group : groups_) {
            const BN_ULONG rest = BN_mod_word(n, static_cast<BN_ULONG>(group.product));
            if (rest == static_cast<BN_ULONG>(-1)) {
                return false;
            }
            for (std::size_t k = group.first; k < group.first + group.count; ++k) {
                out[k] = static_cast<std::uint32_t>(rest % primes_[k]);
            }
        }
        return true;
    }
    // n = sum of limb_i 2^(64 i), so n mod m = sum of limb_i (2^(64 i) mod m),
    // reduced once: multiplications in place of a division per limb.
    std::array<std::uint8_t, 8 * kMaxLimbs> octets;
    std::array<std::uint64_t, kMaxLimbs> limbs{};
    if (BN_bn2lebinpad(n, octets.data(), static_cast<int>(8 * limbCount)) < 0) {
        return false;
    }
    for (std::size_t i = 0; i < 8 * limbCount; ++i) {
        limbs[i / 8] |= std::uint64_t{octets[i]} << (8 * (i % 8));
    }
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const Group& group = groups_[g];
        const std::uint64_t* weights = &limbWeights_[g * limbs_];
        Uint128 sum = 0;
        for (std::size_t i = 0; i < limbCount; ++i) {
            sum += Uint128{limbs[i]} * weights[i];
        }
        const std::uint64_t rest = static_cast<std::uint64_t>(sum % group.product);
        for (std::size_t k = group.first; k < group.first + group.count; ++k) {
            out[k] = static_cast<std::uint32_t>(rest % primes_[k]);
        }
    }
    OPENSSL_cleanse(octets.data(), octets.size());
    OPENSSL_cleanse(limbs.data(), sizeof limbs);
    return true;
}

Result<std::optional<std::uint32_t>> SmallPrimeSieve::survivorOffset(const BIGNUM* start) const {
    Residues rest;
    if (!residues(start, rest)) {
        return Error(takeOpenSslError());
    }
    // Bit j of the window stands for start + 2 * (base + j).
    std::array<bool, kWindow> struck{};
    for (std::uint32_t base = 0; 2 * base < kOffsetLimit; base += kWindow) {
        struck.fill(false);
        for (std::size_t i = 0; i < primes_.size(); ++i) {
            const std::uint64_t p = primes_[i];
            // start + 2j = 0 (mod p)  <=>  2j = p - r (mod p), r the residue of
            // start: j = (p - r) / 2 when p - r is even, (2p - r) / 2 otherwise.
            const std::uint64_t t = rest[i] == 0 ? 0 : p - rest[i];
            const std::uint64_t root = (t % 2 == 0 ? t : t + p) / 2;
            // The first j >= base with j = root (mod p), relative to base.
            std::uint64_t j = base == 0 ? root : (root + p - base % p) % p;
            for (; j < kWindow; j += p) {
                struck[j] = true;
            }
        }
        for (std::uint32_t j = 0; j < kWindow; ++j) {
            if (!struck[j]) {
                OPENSSL_cleanse(struck.data(), sizeof struck);
                return std::optional<std::uint32_t>(2 * (base + j));
            }
        }
    }
    OPENSSL_cleanse(struck.data(), sizeof struck);
    return std::optional<std::uint32_t>();
}

}  // namespace kelvane
