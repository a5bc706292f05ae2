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

bool allocationAllowed() {
    long left = allocationsLeft.load();
    while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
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

// Runs body in a child with allocations failing after the first `left`, and
// gives back its result. The child is ended if it is still running after 60
// seconds: a search that never ends.
test::ChildOutcome withAllocationsFailingAfter(long left,
                                               const std::function<std::string()>& body) {
    return test::runInChildWithResult([&] {
        ::alarm(60);
        allocationsLeft = left;
        std::string result = body();
        allocationsLeft = -1;
        return result;
    });
}

TEST(AllocationFailure, TheAllocatorIsOurs) {
    ASSERT_TRUE(kInstalled) << "CRYPTO_set_mem_functions came too late";
}

// Each test on a known prime, with allocations failing from each point on:
// the right verdict or an error, never "composite".
TEST(AllocationFailure, IsAnErrorAndNeverAVerdict) {
    ASSERT_TRUE(kInstalled);
    BnPtr prime(BN_get_rfc2409_prime_1024(nullptr));
    BnCtxPtr ctx(BN_CTX_secure_new());
    ASSERT_TRUE(prime && ctx);
    using PrimalityTest = std::function<Result<Primality>()>;
    const std::pair<const char*, PrimalityTest> tests[] = {
        {"millerRabinBase2", [&] { return millerRabinBase2(prime.get(), ctx.get()); }},
        {"strongLucas", [&] { return strongLucas(prime.get(), ctx.get()); }},
        {"millerRabinBase2Pair",
         [&]() -> Result<Primality> {
             Result<std::array<Primality, 2>> both =
                 millerRabinBase2Pair(prime.get(), prime.get(), ctx.get());
             if (!both) {
                 return both.error();
             }
             return (*both)[0] == (*both)[1] ? (*both)[0] : Primality::composite;
         }},
        {"completesProbablePrimeTest",
         [&] { return completesProbablePrimeTest(prime.get(), 20, ctx.get()); }},
    };
    for (const auto& [name, entry] : tests) {
        // A structured binding cannot be captured before C++20's clang 16.
        const PrimalityTest& test = entry;
        int errors = 0;
        for (long left = 0; left < 40; ++left) {
            test::ChildOutcome outcome = withAllocationsFailingAfter(left, [&] {
                Result<Primality> verdict = test();
                if (!verdict) {
                    return "error: " + verdict.error().text();
                }
                return std::string(*verdict == Primality::probablePrime ? "prime" : "composite");
            });
            ASSERT_EQ(outcome.status, 0) << name << " after " << left << ": " << outcome.err;
            EXPECT_NE(outcome.result, "composite") << name << " after " << left;
            errors += outcome.result.starts_with("error: ") ? 1 : 0;
        }
        EXPECT_GT(errors, 0) << name << " never met the failure";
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
