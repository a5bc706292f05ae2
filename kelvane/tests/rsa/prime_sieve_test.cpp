#include "rsa/prime_sieve.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/openssl_handles.h"
#include "base/result.h"

namespace kelvane {
namespace {

bool divisibleByAny(const BIGNUM* n, const std::vector<std::uint32_t>& primes) {
    for (std::uint32_t p : primes) {
        if (BN_mod_word(n, p) == 0) {
            return true;
        }
    }
    return false;
}

// The offset of start's survivor; 2^20 when there is none, or on an error.
std::uint32_t survivorOffset(const SmallPrimeSieve& sieve, const BIGNUM* start) {
    const Result<std::optional<std::uint32_t>> found = sieve.survivorOffset(start);
    EXPECT_TRUE(found) << found.error().text();
    return found && *found ? **found : 1u << 20;
}

// The first count odd primes, by trial division.
std::vector<std::uint32_t> oddPrimesByDivision(std::size_t count) {
    std::vector<std::uint32_t> primes;
    for (std::uint32_t n = 3; primes.size() < count; n += 2) {
        bool prime = true;
        for (std::uint32_t p = 3; p * p <= n && prime; p += 2) {
            prime = n % p != 0;
        }
        if (prime) {
            primes.push_back(n);
        }
    }
    return primes;
}

TEST(SmallPrimeSieve, HoldsTheOddPrimesInOrder) {
    const SmallPrimeSieve sieve(10);
    EXPECT_EQ(sieve.primes(), (std::vector<std::uint32_t>{3, 5, 7, 11, 13, 17, 19, 23, 29, 31}));
    EXPECT_EQ(SmallPrimeSieve(1024).primes().back(), 8167u);
    EXPECT_EQ(SmallPrimeSieve::standard().primes().back(), 17881u);
    for (std::size_t count : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 100u, 2048u, 2049u, 6000u}) {
        EXPECT_EQ(SmallPrimeSieve(count).primes(), oddPrimesByDivision(count)) << count;
    }
}

// A sieve whose fast reduction stops at fewer limbs gives the same primes and
// the same offsets, on numbers below, at and above its limit.
TEST(SmallPrimeSieve, AShorterFastReductionGivesTheSameOffsets) {
    const SmallPrimeSieve full(2048);
    for (int fastBits : {64, 1024, 1030}) {
        const SmallPrimeSieve shorter(2048, fastBits);
        ASSERT_EQ(shorter.primes(), full.primes());
        for (int bits : {64, 65, 512, 1023, 1024, 1025, 1088, 2048, 3000}) {
            for (int draw = 0; draw < 10; ++draw) {
                BnPtr start(BN_new());
                ASSERT_EQ(BN_rand(start.get(), bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD), 1);
                EXPECT_EQ(survivorOffset(shorter, start.get()), survivorOffset(full, start.get()))
                    << fastBits << " " << bits;
            }
        }
    }
    EXPECT_EQ(SmallPrimeSieve::standard().primes(), full.primes());
}

// The standard sieve's tables, which the compiler makes, are those that the
// constructor makes at run time: the same primes, and the same offsets on
// numbers that take the fast reduction and on larger ones.
TEST(SmallPrimeSieve, TheStandardSieveIsTheOneMadeAtRunTime) {
    const SmallPrimeSieve madeNow(2048, 1024);
    const SmallPrimeSieve& standard = SmallPrimeSieve::standard();
    ASSERT_EQ(standard.primes(), madeNow.primes());
    for (int bits : {64, 512, 1023, 1024, 1025, 2048}) {
        for (int draw = 0; draw < 50; ++draw) {
            BnPtr start(BN_new());
            ASSERT_EQ(BN_rand(start.get(), bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD), 1);
            EXPECT_EQ(survivorOffset(standard, start.get()), survivorOffset(madeNow, start.get()))
                << bits;
        }
    }
}

// The survivor is the first odd number from the start that no sieve prime
// divides, checked against plain division, for sizes on both sides of the
// fast reduction's limit (32 limbs).
TEST(SmallPrimeSieve, FindsTheFirstSurvivor) {
    const SmallPrimeSieve sieve(2048);
    for (int bits : {64, 512, 1024, 1031, 2048, 2049, 4096}) {
        for (int draw = 0; draw < 20; ++draw) {
            BnPtr start(BN_new());
            ASSERT_EQ(BN_rand(start.get(), bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD), 1);
            const Result<std::optional<std::uint32_t>> found = sieve.survivorOffset(start.get());
            ASSERT_TRUE(found) << found.error().text();
            const std::optional<std::uint32_t> offset = *found;
            ASSERT_TRUE(offset) << bits;
            ASSERT_EQ(*offset % 2, 0u);
            BnPtr candidate(BN_dup(start.get()));
            for (std::uint32_t step = 0; step < *offset; step += 2) {
                EXPECT_TRUE(divisibleByAny(candidate.get(), sieve.primes())) << bits << " " << step;
                BN_add_word(candidate.get(), 2);
            }
            EXPECT_FALSE(divisibleByAny(candidate.get(), sieve.primes())) << bits;
            // The survivor is its own survivor.
            EXPECT_EQ(survivorOffset(sieve, candidate.get()), 0u) << bits;
        }
    }
}

// Most odd numbers have a small factor; the sieve must see each one, and step
// past it.
// A start whose first 300 odd numbers all have a factor among the sieve's
// primes, made by the Chinese remainder theorem (each prime in turn takes the
// class of offsets that strikes most of those still unstruck): the survivor
// lies beyond them, and is found all the same.
TEST(SmallPrimeSieve, FindsTheSurvivorAfterALongRunOfStruckNumbers) {
    const SmallPrimeSieve& sieve = SmallPrimeSieve::standard();
    constexpr std::size_t kRun = 300;
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr start(BN_new());
    BnPtr modulus(BN_new());
    BN_one(start.get());  // odd: start = 1 (mod 2)
    BN_set_word(modulus.get(), 2);
    std::vector<bool> struck(kRun, false);
    std::size_t left = kRun;
    for (std::size_t i = 0; left > 0; ++i) {
        ASSERT_LT(i, sieve.primes().size());
        const std::uint32_t p = sieve.primes()[i];
        std::uint32_t best = 0;
        std::size_t bestCount = 0;
        for (std::uint32_t c = 0; c < p && c < kRun; ++c) {
            std::size_t count = 0;
            for (std::size_t j = c; j < kRun; j += p) {
                count += struck[j] ? 0u : 1u;
            }
            if (count > bestCount) {
                best = c;
                bestCount = count;
            }
        }
        if (bestCount == 0) {
            continue;
        }
        for (std::size_t j = best; j < kRun; j += p) {
            left -= struck[j] ? 0u : 1u;
            struck[j] = true;
        }
        // start + 2 best = 0 (mod p), joined to start's classes so far.
        BnPtr prime(BN_new());
        BnPtr wanted(BN_new());
        BnPtr step(BN_new());
        BN_set_word(prime.get(), p);
        BN_set_word(wanted.get(), (2 * static_cast<BN_ULONG>(p) - 2 * best % p) % p);
        ASSERT_EQ(BN_mod_sub(step.get(), wanted.get(), start.get(), prime.get(), ctx.get()), 1);
        BnPtr inverse(BN_mod_inverse(nullptr, modulus.get(), prime.get(), ctx.get()));
        ASSERT_TRUE(inverse);
        ASSERT_EQ(BN_mod_mul(step.get(), step.get(), inverse.get(), prime.get(), ctx.get()), 1);
        ASSERT_EQ(BN_mul(step.get(), step.get(), modulus.get(), ctx.get()), 1);
        ASSERT_EQ(BN_add(start.get(), start.get(), step.get()), 1);
        ASSERT_EQ(BN_mul_word(modulus.get(), p), 1);
    }
    // Well above the sieve's primes, and of a key's length where it fits.
    while (BN_num_bits(start.get()) < 1024) {
        ASSERT_EQ(BN_add(start.get(), start.get(), modulus.get()), 1);
        ASSERT_EQ(BN_lshift1(modulus.get(), modulus.get()), 1);
    }
    BnPtr candidate(BN_dup(start.get()));
    for (std::size_t j = 0; j < kRun; ++j) {
        ASSERT_TRUE(divisibleByAny(candidate.get(), sieve.primes())) << j;
        BN_add_word(candidate.get(), 2);
    }
    const std::uint32_t offset = survivorOffset(sieve, start.get());
    ASSERT_LT(offset, 1u << 20);
    EXPECT_GE(offset, 2 * kRun);
    ASSERT_EQ(BN_add_word(start.get(), offset), 1);
    EXPECT_FALSE(divisibleByAny(start.get(), sieve.primes()));
    for (std::uint32_t step = 2 * kRun; step < offset; step += 2) {
        ASSERT_EQ(BN_sub_word(start.get(), 2), 1);
        EXPECT_TRUE(divisibleByAny(start.get(), sieve.primes())) << offset - step;
    }
}

TEST(SmallPrimeSieve, SeesEveryMultipleOfItsPrimes) {
    const SmallPrimeSieve sieve(512);
    for (int bits : {1024, 3000}) {
        BnPtr base(BN_new());
        ASSERT_EQ(BN_rand(base.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
        for (std::uint32_t p : {3u, 5u, 1031u, sieve.primes().back()}) {
            BnPtr multiple(BN_new());
            BN_copy(multiple.get(), base.get());
            BN_mul_word(multiple.get(), p);
            EXPECT_NE(survivorOffset(sieve, multiple.get()), 0u) << bits << " " << p;
        }
    }
}

// The sieve copies the candidate, whose residues and octets give a secret
// prime within 2^20 of it, onto its stack: once it has returned, no 16 octets
// of the candidate, in either order, are left in the stack it ran on. The
// search runs on a thread whose stack is this test's own buffer.
TEST(SmallPrimeSieve, LeavesNoCopyOfTheCandidateOnItsStack) {
    struct Run {
        BnPtr start{BN_new()};
        std::optional<std::uint32_t> offset;
    } run;
    ASSERT_EQ(BN_rand(run.start.get(), 1024, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD), 1);
    std::vector<unsigned char> bigEndian(128);
    ASSERT_EQ(BN_bn2binpad(run.start.get(), bigEndian.data(), 128), 128);
    std::vector<unsigned char> littleEndian(bigEndian.rbegin(), bigEndian.rend());

    constexpr std::size_t kStackSize = 1 << 20;
    std::vector<unsigned char> stack(kStackSize + 4096, 0);
    void* base = stack.data() + (4096 - reinterpret_cast<std::uintptr_t>(stack.data()) % 4096);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstack(&attributes, base, kStackSize), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* job = static_cast<Run*>(argument);
                      const Result<std::optional<std::uint32_t>> found =
                          SmallPrimeSieve::standard().survivorOffset(job->start.get());
                      if (found) {
                          job->offset = *found;
                      }
                      return nullptr;
                  },
                  &run),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_TRUE(run.offset);  // the search ran and found its survivor

    for (const std::vector<unsigned char>* octets : {&bigEndian, &littleEndian}) {
        for (std::size_t at = 0; at + 16 <= octets->size(); at += 8) {
            const auto window = octets->begin() + static_cast<std::ptrdiff_t>(at);
            EXPECT_EQ(std::search(stack.begin(), stack.end(), window, window + 16), stack.end())
                << "octets " << at << " to " << at + 15
                << (octets == &bigEndian ? " big-endian" : " little-endian");
        }
    }
}

}  // namespace
}  // namespace kelvane
