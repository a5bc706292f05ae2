// Key generation when OpenSSL's allocations start to fail and keep failing.
// The primality tests used to take such a failure for a composite verdict, so
// the search drew again for ever; now the failure is the search's error.
//
// A program of its own: OpenSSL takes custom allocation functions only before
// its first allocation, so they are installed before main.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "child_process.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "rsa/primality.h"
#include "rsa/prime_generation.h"

namespace kelvane {
namespace {

// Allocations left before every further one fails; negative: no limit.
std::atomic<long> allocationsLeft{-1};
// Whether only the one allocation fails, and those after it succeed again.
// Only single-threaded code runs in this mode.
std::atomic<bool> failOnlyOne{false};

bool allocationAllowed() {
    long left = allocationsLeft.load();
    while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0 && failOnlyOne) {
        allocationsLeft = -1;
    }
    return left != 0;
}

void* failingMalloc(std::size_t size, const char*, int) {
    return allocationAllowed() ? std::malloc(size) : nullptr;
}
void* failingRealloc(void* block, std::size_t size, const char*, int) {
    return allocationAllowed() ? std::realloc(block, size) : nullptr;
}
void plainFree(void* block, const char*, int) {
    std::free(block);
}

const bool kInstalled = CRYPTO_set_mem_functions(failingMalloc, failingRealloc, plainFree) == 1;

enum class Failing { fromThenOn, onlyThatOne };

// Runs body in a child with allocations failing after the first `left` (all
// of them, or only the next one), and gives back its result. The child is
// ended if it is still running after 60 seconds: a search that never ends.
test::ChildOutcome withAllocationsFailingAfter(long left, const std::function<std::string()>& body,
                                               Failing failing = Failing::fromThenOn) {
    return test::runInChildWithResult([&] {
        ::alarm(60);
        failOnlyOne = failing == Failing::onlyThatOne;
        allocationsLeft = left;
        std::string result = body();
        allocationsLeft = -1;
        return result;
    });
}

TEST(AllocationFailure, TheAllocatorIsOurs) {
    ASSERT_TRUE(kInstalled) << "CRYPTO_set_mem_functions came too late";
}

// More than any one primality test allocates.
constexpr long kAllocationsOfOneTest = 2000;

// Each test on a known prime and on a known composite, with allocations
// failing from each point on, or only the one at that point, from the first
// allocation to past the last: the right verdict or an error, never the other
// verdict. A single failure is what leaves the
// rest of a test running on a half-made setup. The composite, the product of
// two primes, has no small factor, so every test goes its whole way on it.
TEST(AllocationFailure, IsAnErrorAndNeverAVerdict) {
    ASSERT_TRUE(kInstalled);
    BnPtr prime(BN_get_rfc2409_prime_1024(nullptr));
    BnPtr otherPrime(BN_get_rfc2409_prime_768(nullptr));
    BnPtr composite(BN_new());
    BnCtxPtr ctx(BN_CTX_secure_new());
    ASSERT_TRUE(prime && otherPrime && composite && ctx);
    ASSERT_EQ(BN_mul(composite.get(), prime.get(), otherPrime.get(), ctx.get()), 1);
    using PrimalityTest = std::function<Result<Primality>(const BIGNUM*)>;
    const std::pair<const char*, PrimalityTest> tests[] = {
        {"millerRabinBase2", [&](const BIGNUM* n) { return millerRabinBase2(n, ctx.get()); }},
        {"strongLucas", [&](const BIGNUM* n) { return strongLucas(n, ctx.get()); }},
        {"millerRabinBase2Pair",
         [&](const BIGNUM* n) -> Result<Primality> {
             Result<std::array<Primality, 2>> both = millerRabinBase2Pair(n, n, ctx.get());
             if (!both) {
                 return both.error();
             }
             // Two different verdicts on one number: neither can be right.
             return (*both)[0] == (*both)[1] ? Result<Primality>((*both)[0])
                                             : Error("two verdicts on one number");
         }},
        {"completesProbablePrimeTest",
         [&](const BIGNUM* n) { return completesProbablePrimeTest(n, 20, ctx.get()); }},
        // A round on a BN_CTX of its own, as a worker of the parallel search
        // runs it: its numbers are allocated there first.
        {"AcceptanceRounds::run on a new BN_CTX",
         [&](const BIGNUM* n) -> Result<Primality> {
             Result<AcceptanceRounds> rounds = AcceptanceRounds::prepare(n, 20, ctx.get());
             if (!rounds) {
                 return rounds.error();
             }
             BnCtxPtr own(BN_CTX_new());
             if (!own) {
                 return Error("BN_CTX_new failed");
             }
             return rounds->run(1, own.get());
         }},
    };
    const std::pair<const BIGNUM*, const char*> numbers[] = {{prime.get(), "prime"},
                                                             {composite.get(), "composite"}};
    for (const auto& [name, entry] : tests) {
        // A structured binding cannot be captured before C++20's clang 16.
        const PrimalityTest& test = entry;
        for (const auto& [number, truth] : numbers) {
            const BIGNUM* n = number;
            for (const Failing failing : {Failing::fromThenOn, Failing::onlyThatOne}) {
                const char* how = failing == Failing::fromThenOn ? "every allocation from "
                                                                 : "only the allocation ";
                int errors = 0;
                // Up to the first run that meets no failure: past every
                // allocation the test makes.
                bool metNoFailure = false;
                for (long left = 0; !metNoFailure && left < kAllocationsOfOneTest; ++left) {
                    test::ChildOutcome outcome = withAllocationsFailingAfter(
                        left,
                        [&] {
                            Result<Primality> verdict = test(n);
                            // Whether the allocation meant to fail was never made.
                            const bool unfailed = allocationsLeft.load() > 0;
                            if (!verdict) {
                                return "error: " + verdict.error().text();
                            }
                            return std::string(*verdict == Primality::probablePrime ? "prime"
                                                                                    : "composite") +
                                   (unfailed ? " unfailed" : "");
                        },
                        failing);
                    SCOPED_TRACE(std::string(name) + " on the " + truth + ", " + how +
                                 std::to_string(left) + " failing");
                    ASSERT_EQ(outcome.status, 0) << outcome.err;
                    if (!outcome.result.starts_with("error: ")) {
                        EXPECT_EQ(outcome.result.substr(0, outcome.result.find(' ')), truth);
                    }
                    EXPECT_NE(outcome.result, "error: two verdicts on one number");
                    errors += outcome.result.starts_with("error: ") ? 1 : 0;
                    metNoFailure = outcome.result.ends_with(" unfailed");
                }
                EXPECT_TRUE(metNoFailure) << name << " on the " << truth << " still failing after "
                                          << kAllocationsOfOneTest << " allocations";
                EXPECT_GT(errors, 0) << name << " on the " << truth << " never met the failure";
            }
        }
    }
}

// From the first allocation to well past the first prime found: the search
// ends, with a prime when it came before the failure, with an error otherwise.
constexpr long kSweepEnd = 1500;
constexpr long kSweepStep = 37;

int expectSearchEnds(const std::function<std::string()>& search, long step) {
    int errors = 0;
    for (long left = 0; left < kSweepEnd; left += step) {
        test::ChildOutcome outcome = withAllocationsFailingAfter(left, search);
        EXPECT_EQ(outcome.status, 0) << "after " << left << " allocations: " << outcome.err;
        EXPECT_FALSE(outcome.result.empty()) << left;
        if (outcome.result.find("error: ") != std::string::npos) {
            ++errors;
            EXPECT_EQ(outcome.result.find("error: ;"), std::string::npos) << "an empty error text";
        }
    }
    return errors;
}

TEST(AllocationFailure, EndsThePrimeSearch) {
    ASSERT_TRUE(kInstalled);
    BnCtxPtr ctx(BN_CTX_secure_new());
    ASSERT_TRUE(ctx);
    const int errors = expectSearchEnds(
        [&] {
            Result<BnPtr> prime = generatePrime(1024, ctx.get());
            return prime ? std::string("prime;") : "error: " + prime.error().text() + ";";
        },
        kSweepStep);
    EXPECT_GT(errors, 5);
}

TEST(AllocationFailure, EndsKeyPairGeneration) {
    ASSERT_TRUE(kInstalled);
    const int errors = expectSearchEnds(
        [&] {
            Result<KeyPair> key = generateKeyPair();
            return key ? std::string("key;") : "error: " + key.error().text() + ";";
        },
        3 * kSweepStep);
    EXPECT_GT(errors, 2);
}

// One failed allocation, those after it succeeding again, at each of the first
// allocations and then at intervals: the search ends with a number that
// OpenSSL's own test, with allocations working again, finds prime, and a key
// pair whose modulus is the product of its two primes; or with an error. A
// step that went on past a failure it did not notice would give something else,
// or no end at all.
TEST(AllocationFailure, ASingleFailureGivesAPrimeAndAKeyOrAnError) {
    ASSERT_TRUE(kInstalled);
    BnCtxPtr ctx(BN_CTX_secure_new());
    ASSERT_TRUE(ctx);
    auto primeText = [](const BIGNUM* n) {
        return BN_check_prime(n, nullptr, nullptr) == 1 ? "prime" : "not a prime";
    };
    // Each run of body with only the allocation after `left` failing gives
    // `sound` or an error with its text; some of the runs give an error.
    const auto sweep = [](const std::string& what, long end, long step, const std::string& sound,
                          const std::function<std::string()>& body) {
        int errors = 0;
        for (long left = 0; left < end; left += left < 64 ? 1 : step) {
            test::ChildOutcome outcome =
                withAllocationsFailingAfter(left, body, Failing::onlyThatOne);
            SCOPED_TRACE(what + ", only the allocation after " + std::to_string(left) + " failing");
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_TRUE(outcome.result == sound || outcome.result.starts_with("error: "))
                << outcome.result;
            EXPECT_NE(outcome.result, "error: ");
            errors += outcome.result.starts_with("error: ") ? 1 : 0;
        }
        EXPECT_GT(errors, 5) << what;
    };
    sweep("generatePrime", kSweepEnd, 7, "prime", [&] {
        Result<BnPtr> prime = generatePrime(1024, ctx.get());
        allocationsLeft = -1;
        return prime ? std::string(primeText(prime->get())) : "error: " + prime.error().text();
    });
    sweep("generateKeyPair", 3 * kSweepEnd, 3 * kSweepStep, "key", [&] {
        Result<KeyPair> key = generateKeyPair();
        allocationsLeft = -1;
        if (!key) {
            return "error: " + key.error().text();
        }
        BnPtr product(BN_new());
        BnCtxPtr checkCtx(BN_CTX_new());
        const bool sound = product && checkCtx &&
                           BN_mul(product.get(), key->p.get(), key->q.get(), checkCtx.get()) == 1 &&
                           BN_cmp(product.get(), key->n.get()) == 0 &&
                           std::string(primeText(key->p.get())) == "prime" &&
                           std::string(primeText(key->q.get())) == "prime";
        return std::string(sound ? "key" : "not a key");
    });
}

// Each key's take gives its key or the error its search met.
TEST(AllocationFailure, EndsTheParallelSearchOfEveryKey) {
    ASSERT_TRUE(kInstalled);
    const int errors = expectSearchEnds(
        [&] {
            KeyPairSearch search(2, 4);
            search.start();
            std::string result;
            for (std::size_t key : {0u, 1u}) {
                Result<KeyPair> pair = search.take(key);
                result += pair ? "key;" : "error: " + pair.error().text() + ";";
            }
            return result;
        },
        3 * kSweepStep);
    EXPECT_GT(errors, 2);
}

}  // namespace
}  // namespace kelvane
