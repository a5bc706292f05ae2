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

// Gives the odd primes 3, 5, 7, ... below limit to emit, in order, at most
// count of them, and returns how many it gave: the sieve of Eratosthenes over
// the odd numbers, on the table composite (limit / 2 + 1 flags, all false;
// composite[i] stands for 2i + 1). Usable at compile time and at run time.
template <typename Flags, typename Emit>
constexpr std::size_t sieveOddPrimes(Flags& composite, std::size_t limit, std::size_t count,
                                     Emit&& emit) {
    std::size_t found = 0;
    for (std::size_t i = 1; 2 * i + 1 < limit && found < count; ++i) {
        if (composite[i]) {
            continue;
        }
        const std::size_t p = 2 * i + 1;
        emit(static_cast<std::uint32_t>(p));
        ++found;
        for (std::size_t j = p * p; j < limit; j += 2 * p) {
            composite[j / 2] = true;
        }
    }
    return found;
}

// The primes in groups whose products stay below kGroupLimit, in order: each
// group given to emitGroup (product, index of its first prime, count), then
// its limbs weights 2^(64 i) mod product, i < limbs, to emitWeight.
template <typename EmitGroup, typename EmitWeight>
constexpr void groupPrimes(const std::uint32_t* primes, std::size_t count, std::size_t limbs,
                           EmitGroup&& emitGroup, EmitWeight&& emitWeight) {
    std::size_t i = 0;
    while (i < count) {
        const std::size_t first = i;
        std::uint64_t product = 1;
        while (i < count && product < kGroupLimit / primes[i]) {
            product *= primes[i];
            ++i;
        }
        emitGroup(product, first, i - first);
        std::uint64_t weight = 1 % product;
        for (std::size_t limb = 0; limb < limbs; ++limb) {
            emitWeight(weight);
            weight = static_cast<std::uint64_t>((Uint128{weight} << 64) % product);
        }
    }
}

// The odd primes in order, count of them, with a bound on the last of them:
// the m-th prime is below m (ln m + ln ln m) for m >= 6 (Rosser), and the
// count-th odd prime is the (count + 1)-th prime.
std::vector<std::uint32_t> oddPrimes(std::size_t count) {
    const double m = static_cast<double>(std::max<std::size_t>(count + 1, 6));
    std::size_t limit = static_cast<std::size_t>(m * (std::log(m) + std::log(std::log(m)))) + 1;
    std::vector<std::uint32_t> primes;
    primes.reserve(count);
    for (;; limit *= 2) {  // the bound holds, so this runs once
        primes.clear();
        std::vector<bool> composite(limit / 2 + 1, false);
        if (sieveOddPrimes(composite, limit, count,
                           [&](std::uint32_t p) { primes.push_back(p); }) == count) {
            return primes;
        }
    }
}

// The standard sieve: 2048 odd primes, and the fast reduction for 1024 bits.
constexpr std::size_t kStandardPrimeCount = 2048;
constexpr std::size_t kStandardLimbs = 1024 / 64;
constexpr std::size_t kStandardSieveLimit = 17882;  // just above the last of them, 17881

consteval std::array<std::uint32_t, kStandardPrimeCount> standardPrimes() {
    std::array<std::uint32_t, kStandardPrimeCount> primes{};
    std::array<bool, kStandardSieveLimit / 2 + 1> composite{};
    std::size_t next = 0;
    sieveOddPrimes(composite, kStandardSieveLimit, kStandardPrimeCount,
                   [&](std::uint32_t p) { primes[next++] = p; });
    return primes;
}
// Every entry filled: the limit lies above the last prime.
static_assert(standardPrimes().back() == 17881);

consteval std::size_t standardGroupCount() {
    const std::array<std::uint32_t, kStandardPrimeCount> primes = standardPrimes();
    std::size_t groups = 0;
    groupPrimes(
        primes.data(), primes.size(), 0, [&](std::uint64_t, std::size_t, std::size_t) { ++groups; },
        [](std::uint64_t) {});
    return groups;
}
constexpr std::size_t kStandardGroupCount = standardGroupCount();

}  // namespace

// 2048 odd primes, 3 to 17881, chosen by measurement: every composite the
// sieve lets through costs a 1024-bit exponentiation, and at this size the
// sieve costs a draw about a tenth of that. Smaller sieves let more composites
// through, larger ones cost more per draw than they save. Its fast reduction
// covers the 1024-bit candidates of RSA-2048 and no more. Its tables are made
// by the compiler, so that a run's workers need not wait for them.
struct SmallPrimeSieve::StandardTables {
    static consteval StandardTables make() {
        StandardTables tables;
        tables.primes = standardPrimes();
        std::size_t group = 0;
        std::size_t weight = 0;
        groupPrimes(
            tables.primes.data(), tables.primes.size(), kStandardLimbs,
            [&](std::uint64_t product, std::size_t first, std::size_t count) {
                tables.groups[group++] = Group{product, first, count};
            },
            [&](std::uint64_t w) { tables.weights[weight++] = w; });
        return tables;
    }

    std::array<std::uint32_t, kStandardPrimeCount> primes{};
    std::array<Group, kStandardGroupCount> groups{};
    std::array<std::uint64_t, kStandardGroupCount * kStandardLimbs> weights{};
};

SmallPrimeSieve::SmallPrimeSieve(std::size_t primeCount, int fastBits)
    : limbs_(std::clamp<std::size_t>((static_cast<std::size_t>(std::max(fastBits, 0)) + 63) / 64, 1,
                                     kMaxLimbs)),
      primes_(oddPrimes(primeCount)) {
    groupPrimes(
        primes_.data(), primes_.size(), limbs_,
        [&](std::uint64_t product, std::size_t first, std::size_t count) {
            groups_.push_back(Group{product, first, count});
        },
        [&](std::uint64_t weight) { limbWeights_.push_back(weight); });
}

SmallPrimeSieve::SmallPrimeSieve(const StandardTables& tables)
    : limbs_(kStandardLimbs),
      primes_(tables.primes.begin(), tables.primes.end()),
      groups_(tables.groups.begin(), tables.groups.end()),
      limbWeights_(tables.weights.begin(), tables.weights.end()) {}

const SmallPrimeSieve& SmallPrimeSieve::standard() {
    static constexpr StandardTables kTables = StandardTables::make();
    static const SmallPrimeSieve sieve(kTables);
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
        return Error(takeArithmeticError());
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
