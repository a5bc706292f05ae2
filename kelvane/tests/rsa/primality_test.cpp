#include "rsa/primality.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "base/stack_wipe.h"
#include "strong_lucas_reference.h"

namespace kelvane {
namespace {

// A number from decimal digits, or 2^k - 1 written as "M<k>".
BnPtr number(const std::string& text) {
    BnPtr n(BN_new());
    if (text[0] == 'M') {
        BN_set_bit(n.get(), std::stoi(text.substr(1)));
        BN_sub_word(n.get(), 1);
        return n;
    }
    BIGNUM* parsed = n.release();
    BN_dec2bn(&parsed, text.c_str());
    return BnPtr(parsed);
}

BnPtr product(const std::string& a, const std::string& b) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr result(BN_new());
    BN_mul(result.get(), number(a).get(), number(b).get(), ctx.get());
    return result;
}

struct Case {
    const char* value;
    bool prime;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.value;
}

Primality screen(const BIGNUM* n, BN_CTX* ctx) {
    // The search screens two candidates at once; here the number is both.
    Result<std::array<Primality, 2>> screened = millerRabinBase2Pair(n, n, ctx);
    EXPECT_TRUE(screened) << screened.error().text();
    if (!screened) {
        return Primality::composite;
    }
    EXPECT_EQ((*screened)[0], (*screened)[1]);
    return (*screened)[0];
}

// The tests the prime search applies to a number that has passed trial
// division: the screen, then the acceptance rounds in order (as generatePrime
// runs them) and each round on its own, last first (as workers of the
// parallel search may run them).
class PrimalityTable : public ::testing::TestWithParam<Case> {};

TEST_P(PrimalityTable, TheSearchsTestsGiveTheKnownAnswer) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr n = number(GetParam().value);
    const Primality expected = GetParam().prime ? Primality::probablePrime : Primality::composite;
    if (screen(n.get(), ctx.get()) == Primality::composite) {
        EXPECT_EQ(expected, Primality::composite);
        return;
    }
    Result<Primality> inOrder = completesProbablePrimeTest(n.get(), 20, ctx.get());
    ASSERT_TRUE(inOrder) << inOrder.error().text();
    EXPECT_EQ(*inOrder, expected);

    Result<AcceptanceRounds> rounds = AcceptanceRounds::prepare(n.get(), 20, ctx.get());
    ASSERT_TRUE(rounds) << rounds.error().text();
    ASSERT_EQ(rounds->count(), 11);  // Lucas, and ten pairs of Miller-Rabin rounds
    bool allPassed = true;
    for (int round = rounds->count() - 1; round >= 0; --round) {
        Result<Primality> passed = rounds->run(round, ctx.get());
        ASSERT_TRUE(passed) << passed.error().text();
        allPassed = allPassed && *passed == Primality::probablePrime;
    }
    EXPECT_EQ(allPassed, GetParam().prime);
}

INSTANTIATE_TEST_SUITE_P(
    KnownNumbers, PrimalityTable,
    ::testing::Values(
        // Small primes and composites, around the edge of trial division.
        Case{"5", true}, Case{"9", false}, Case{"25", false}, Case{"97", true}, Case{"7919", true},
        Case{"8167", true}, Case{"8171", true}, Case{"8173", false}, Case{"65537", true},
        Case{"67108859", true}, Case{"67108861", false}, Case{"2147483647", true},
        Case{"4294967291", true}, Case{"4294967297", false}, Case{"18446744073709551557", true},
        Case{"18446744073709551559", false},
        // Carmichael numbers: pseudoprimes to every base prime to them.
        Case{"561", false}, Case{"1105", false}, Case{"1729", false}, Case{"41041", false},
        Case{"825265", false}, Case{"321197185", false}, Case{"5394826801", false},
        Case{"232250619601", false}, Case{"9746347772161", false},
        // Strong pseudoprimes to base 2, and to several bases.
        Case{"2047", false}, Case{"3277", false}, Case{"4033", false}, Case{"4681", false},
        Case{"3215031751", false}, Case{"2152302898747", false}, Case{"3474749660383", false},
        Case{"341550071728321", false}, Case{"3825123056546413051", false},
        // Strong Lucas pseudoprimes (Selfridge's parameters).
        Case{"5459", false}, Case{"5777", false}, Case{"10877", false}, Case{"16109", false},
        Case{"18971", false}, Case{"22499", false},
        // Mersenne numbers: primes, and 2^67 - 1 = 193707721 * 761838257287.
        Case{"M61", true}, Case{"M89", true}, Case{"M127", true}, Case{"M521", true},
        Case{"M607", true}, Case{"M1279", true}, Case{"M67", false}, Case{"M523", false},
        Case{"M1277", false}));

constexpr Primality kComposite = Primality::composite;
constexpr Primality kProbablePrime = Primality::probablePrime;

// A test's verdict, failing the test on an error.
Primality verdictOf(const Result<Primality>& result) {
    EXPECT_TRUE(result) << result.error().text();
    return result ? *result : kComposite;
}

TEST(Primality, ProductsOfTwoLargePrimesAreComposite) {
    BnCtxPtr ctx(BN_CTX_new());
    // The square has no Selfridge parameter D at all; the test must still end.
    for (const auto& [a, b] :
         {std::pair{"M521", "M607"}, std::pair{"M127", "M1279"}, std::pair{"M521", "M521"},
          std::pair{"M89", "M89"}, std::pair{"4294967291", "4294967291"}}) {
        BnPtr n = product(a, b);
        EXPECT_EQ(screen(n.get(), ctx.get()), kComposite) << a << " * " << b;
        EXPECT_EQ(verdictOf(completesProbablePrimeTest(n.get(), 20, ctx.get())), kComposite)
            << a << " * " << b;
        EXPECT_EQ(verdictOf(strongLucas(n.get(), ctx.get())), kComposite) << a << " * " << b;
    }
}

// Each half of Baillie-PSW on its own, so that the table above cannot pass
// with one half broken: every strong pseudoprime to base 2 must fall to the
// Lucas test, and every strong Lucas pseudoprime to Miller-Rabin.
TEST(Primality, MillerRabinBase2PassesItsPseudoprimesAndLucasCatchesThem) {
    BnCtxPtr ctx(BN_CTX_new());
    for (const char* value : {"2047", "3277", "4033", "4681", "8321", "15841", "29341", "42799",
                              "3215031751", "3825123056546413051"}) {
        BnPtr n = number(value);
        EXPECT_EQ(verdictOf(millerRabinBase2(n.get(), ctx.get())), kProbablePrime) << value;
        EXPECT_EQ(screen(n.get(), ctx.get()), kProbablePrime) << value;
        EXPECT_EQ(verdictOf(strongLucas(n.get(), ctx.get())), kComposite) << value;
    }
}

TEST(Primality, StrongLucasPassesItsPseudoprimesAndMillerRabinCatchesThem) {
    BnCtxPtr ctx(BN_CTX_new());
    for (const char* value : {"5459", "5777", "10877", "16109", "18971", "22499", "24569", "25199",
                              "40309", "58519", "75077", "97439"}) {
        BnPtr n = number(value);
        EXPECT_EQ(verdictOf(strongLucas(n.get(), ctx.get())), kProbablePrime) << value;
        EXPECT_EQ(verdictOf(millerRabinBase2(n.get(), ctx.get())), kComposite) << value;
        EXPECT_EQ(screen(n.get(), ctx.get()), kComposite) << value;
    }
}

// Round 0 of the acceptance rounds is the strong Lucas test, which gives the
// same verdict every time: its pseudoprimes pass it, though random bases
// would turn them away, and the strong pseudoprimes to base 2 that the screen
// lets through fail it.
TEST(Primality, RoundZeroIsTheStrongLucasTest) {
    BnCtxPtr ctx(BN_CTX_new());
    const std::pair<const char*, Primality> numbers[] = {
        {"5459", kProbablePrime},       {"5777", kProbablePrime},
        {"10877", kProbablePrime},      {"16109", kProbablePrime},
        {"18971", kProbablePrime},      {"22499", kProbablePrime},
        {"2047", kComposite},           {"3277", kComposite},
        {"3215031751", kComposite},     {"3825123056546413051", kComposite},
        {"4294967291", kProbablePrime},
    };
    for (const auto& [value, expected] : numbers) {
        BnPtr n = number(value);
        Result<AcceptanceRounds> rounds = AcceptanceRounds::prepare(n.get(), 20, ctx.get());
        ASSERT_TRUE(rounds) << rounds.error().text();
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(verdictOf(rounds->run(0, ctx.get())), expected) << value;
        }
    }
}

TEST(Primality, BothHalvesAcceptPrimes) {
    BnCtxPtr ctx(BN_CTX_new());
    for (const char* value : {"5", "7", "11", "8167", "4294967291", "18446744073709551557", "M127",
                              "M521", "M607", "M1279"}) {
        BnPtr n = number(value);
        EXPECT_EQ(verdictOf(millerRabinBase2(n.get(), ctx.get())), kProbablePrime) << value;
        EXPECT_EQ(verdictOf(strongLucas(n.get(), ctx.get())), kProbablePrime) << value;
    }
}

// Carmichael numbers pass Fermat's test to every base prime to them; Baillie-PSW
// (the screen, then the Lucas round) turns each away.
TEST(Primality, CarmichaelNumbersFailBailliePsw) {
    BnCtxPtr ctx(BN_CTX_new());
    for (const char* value : {"561", "1105", "1729", "2465", "2821", "6601", "8911", "41041",
                              "5394826801", "9746347772161"}) {
        BnPtr n = number(value);
        const bool passesBoth = verdictOf(millerRabinBase2(n.get(), ctx.get())) == kProbablePrime &&
                                verdictOf(strongLucas(n.get(), ctx.get())) == kProbablePrime;
        EXPECT_FALSE(passesBoth) << value;
    }
}

// An odd number of random rounds ends with a single one.
TEST(Primality, AnOddNumberOfRandomRoundsEndsWithOne) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr prime = number("M521");
    for (int randomRounds : {0, 1, 2, 3, 21}) {
        Result<AcceptanceRounds> rounds =
            AcceptanceRounds::prepare(prime.get(), randomRounds, ctx.get());
        ASSERT_TRUE(rounds);
        EXPECT_EQ(rounds->count(), 1 + (randomRounds + 1) / 2);
        for (int round = 0; round < rounds->count(); ++round) {
            EXPECT_EQ(verdictOf(rounds->run(round, ctx.get())), kProbablePrime) << randomRounds;
        }
    }
}

// The random rounds on n = p (2p - 1), p = 3 mod 4, whose strong liars are
// exactly a quarter of the units (Monier: (p - 1)^2 / 2 of 2 (p - 1)^2), so
// that a random base in [2, n-2] passes with probability 1/4 less
// 2/(n - 3). A one-base round must pass at that rate and a two-base round at
// its square, 1/16, as a round passes only when both its bases do: in 1000
// rounds each, the counts lie in [150, 350] and [20, 150] but by chances
// below 10^-8 (Chernoff bounds). A round that passed when either base did
// would pass 7/16 of the time, about 437 of 1000, beyond 150 but by a chance
// below 10^-80.
TEST(Primality, RandomRoundsPassACompositeAtTheRateOfItsStrongLiars) {
    BnCtxPtr ctx(BN_CTX_new());
    const char* p = "1267650600228229401496703221027";
    const char* q = "2535301200456458802993406442053";  // 2p - 1
    BnPtr n = product(p, q);
    struct Rate {
        int randomRounds;  // with one, the round after Lucas has one base
        int bases;
        int least;
        int most;
    };
    for (const Rate& rate : {Rate{1, 1, 150, 350}, Rate{2, 2, 20, 150}}) {
        Result<AcceptanceRounds> rounds =
            AcceptanceRounds::prepare(n.get(), rate.randomRounds, ctx.get());
        ASSERT_TRUE(rounds) << rounds.error().text();
        ASSERT_EQ(rounds->count(), 2);
        EXPECT_EQ(verdictOf(rounds->run(0, ctx.get())), kComposite);
        int passed = 0;
        for (int trial = 0; trial < 1000; ++trial) {
            passed += verdictOf(rounds->run(1, ctx.get())) == kProbablePrime ? 1 : 0;
        }
        EXPECT_GE(passed, rate.least) << rate.bases << " bases";
        EXPECT_LE(passed, rate.most) << rate.bases << " bases";
    }
}

std::string decimal(const BIGNUM* n) {
    char* text = BN_bn2dec(n);
    std::string result = text != nullptr ? text : "?";
    OPENSSL_free(text);
    return result;
}

bool isPrime(std::uint32_t n) {
    for (std::uint32_t p = 2; p * p <= n; ++p) {
        if (n % p == 0) {
            return false;
        }
    }
    return n >= 2;
}

// The chain of V alone against the chain that carries Q^j, on every odd number
// below 2^18. The composites that pass are the strong Lucas pseudoprimes with
// Selfridge's parameters below 2^18 (OEIS A217255), no more and no fewer.
TEST(StrongLucas, AgreesWithTheReferenceOnEveryOddNumberBelow2To18) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr n(BN_new());
    std::vector<std::uint32_t> pseudoprimes;
    for (std::uint32_t value = 3; value < (1u << 18); value += 2) {
        ASSERT_EQ(BN_set_word(n.get(), value), 1);
        const Primality expected = verdictOf(strongLucasReference(n.get(), ctx.get()));
        const Primality verdict = verdictOf(strongLucas(n.get(), ctx.get()));
        ASSERT_EQ(verdict, expected) << value;
        if (verdict == kProbablePrime && !isPrime(value)) {
            pseudoprimes.push_back(value);
        } else if (isPrime(value)) {
            ASSERT_EQ(verdict, kProbablePrime) << value;
        }
    }
    EXPECT_EQ(pseudoprimes,
              (std::vector<std::uint32_t>{
                  5459,   5777,   10877,  16109,  18971,  22499,  24569,  25199,  40309,  58519,
                  75077,  97439,  100127, 113573, 115639, 130139, 155819, 158399, 161027, 162133,
                  176399, 176471, 189419, 192509, 197801, 224369, 230691, 231703, 243629, 253259}));
}

// Large numbers, drawn from a fixed seed: odd numbers of many sizes, primes,
// products of two primes (strong Lucas pseudoprimes among them, the small
// ones times each other), squares, and c 2^k +- 1, whose n + 1 holds every
// power of two from 2^1 to 2^1300 (the tail of the test after the chain).
TEST(StrongLucas, AgreesWithTheReferenceOnLargeNumbers) {
    BnCtxPtr ctx(BN_CTX_new());
    std::mt19937_64 draw(18);
    std::vector<BnPtr> numbers;
    const auto add = [&](BnPtr n) {
        if (!BN_is_odd(n.get()) || BN_cmp(n.get(), BN_value_one()) <= 0) {
            ASSERT_EQ(BN_add_word(n.get(), BN_is_odd(n.get()) ? 2 : 1), 1);
        }
        numbers.push_back(std::move(n));
    };
    constexpr std::array sizes{20, 33, 64, 65, 127, 256, 512, 1023, 1024, 1025};
    for (std::size_t i = 0; i < 600; ++i) {
        const int bits = sizes[i % sizes.size()];
        std::vector<unsigned char> octets(static_cast<std::size_t>((bits + 7) / 8));
        for (unsigned char& octet : octets) {
            octet = static_cast<unsigned char>(draw());
        }
        BnPtr n(BN_bin2bn(octets.data(), static_cast<int>(octets.size()), nullptr));
        ASSERT_TRUE(n);
        ASSERT_EQ(BN_set_bit(n.get(), 0), 1);
        add(std::move(n));
    }
    std::vector<BnPtr> primes;
    for (int bits : {40, 64, 100, 256, 512, 512, 1024, 1024}) {
        BnPtr p(BN_new());
        ASSERT_EQ(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr), 1);
        primes.push_back(BnPtr(BN_dup(p.get())));
        add(std::move(p));
    }
    for (const char* pseudoprime : {"5459", "5777", "10877", "16109", "18971", "22499", "253259"}) {
        primes.push_back(number(pseudoprime));
    }
    for (const BnPtr& a : primes) {
        for (const BnPtr& b : primes) {
            BnPtr n(BN_new());
            ASSERT_EQ(BN_mul(n.get(), a.get(), b.get(), ctx.get()), 1);
            add(std::move(n));
        }
    }
    for (int k = 1; k <= 1300; k += k < 80 ? 1 : 37) {
        for (BN_ULONG c : {1u, 3u, 5u, 15u, 105u}) {
            for (bool plus : {false, true}) {
                BnPtr n(BN_new());
                ASSERT_EQ(BN_set_word(n.get(), c), 1);
                ASSERT_EQ(BN_lshift(n.get(), n.get(), k), 1);
                ASSERT_EQ(plus ? BN_add_word(n.get(), 1) : BN_sub_word(n.get(), 1), 1);
                if (BN_cmp(n.get(), BN_value_one()) > 0) {
                    add(std::move(n));
                }
            }
        }
    }
    int passed = 0;
    for (const BnPtr& n : numbers) {
        const Primality expected = verdictOf(strongLucasReference(n.get(), ctx.get()));
        ASSERT_EQ(verdictOf(strongLucas(n.get(), ctx.get())), expected) << decimal(n.get());
        passed += expected == kProbablePrime;
    }
    // Enough numbers pass that the verdicts on primes are compared too.
    EXPECT_GT(passed, 50);
}

#if !defined(KELVANE_SANITIZED)
// Whether any of the words stands, at a word's alignment, in the 2 kStackWipeBytes
// of stack below this function's frame, where the caller's earlier callees had
// theirs. Reads through a volatile pointer and calls nothing, so that no frame
// of its own covers what it reads.
__attribute__((noinline)) bool deadStackHoldsAnyOf(const std::vector<BN_ULONG>& words) {
    const auto* top = static_cast<const volatile BN_ULONG*>(__builtin_frame_address(0));
    const std::size_t count = 2 * kStackWipeBytes / sizeof(BN_ULONG);
    bool found = false;
    for (std::size_t i = 1; i <= count; ++i) {
        const BN_ULONG seen = top[-static_cast<std::ptrdiff_t>(i)];
        for (const BN_ULONG word : words) {
            found |= seen == word;
        }
    }
    return found;
}
#endif

// A compiler spills words of the numbers from registers into the frames of the
// constant-time arithmetic; none of the candidate's is left once the test
// returns.
TEST(StrongLucas, LeavesNoWordOfTheCandidateOnTheStack) {
#if defined(KELVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer keeps frames elsewhere and checks reads below the stack pointer";
#else
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr p(BN_new());
    ASSERT_EQ(BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
    std::vector<BN_ULONG> words(1024 / (8 * sizeof(BN_ULONG)));
    ASSERT_EQ(BN_bn2lebinpad(p.get(), reinterpret_cast<unsigned char*>(words.data()),
                             static_cast<int>(words.size() * sizeof(BN_ULONG))),
              static_cast<int>(words.size() * sizeof(BN_ULONG)));
    const Result<Primality> verdict = strongLucas(p.get(), ctx.get());
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, Primality::probablePrime);
    EXPECT_FALSE(deadStackHoldsAnyOf(words));
#endif
}

}  // namespace
}  // namespace kelvane
