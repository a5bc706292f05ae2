// Probable-prime tests on big numbers: Miller-Rabin (FIPS 186-5, B.3.1), the
// strong Lucas test with Selfridge's parameters, and Baillie-PSW, which is
// Miller-Rabin to base 2 followed by the strong Lucas test.
//
// Every test gives a verdict or an error. An error means that OpenSSL (an
// allocation) or the random source failed, and says nothing about the number;
// the caller must not take it for either verdict.
#pragma once

#include <openssl/bn.h>

#include <array>
#include <memory>

#include "base/result.h"

namespace kelvane {

enum class Primality {
    composite,      // shown composite
    probablePrime,  // passed the test
};

// The Miller-Rabin test to base 2 on an odd n > 3.
Result<Primality> millerRabinBase2(const BIGNUM* n, BN_CTX* ctx);

// The strong Lucas probable-prime test on an odd n > 2, with D the first of
// 5, -7, 9, -11, ... whose Jacobi symbol (D/n) is -1, P = 1 and Q = (1 - D)/4.
// It runs in constant time on n from 1/Q on, and leaves none of n's words in
// the stack it used.
Result<Primality> strongLucas(const BIGNUM* n, BN_CTX* ctx);

// millerRabinBase2 on two odd numbers > 3 at once, where the processor allows
// it at about the cost of one. The screen of the prime search.
Result<std::array<Primality, 2>> millerRabinBase2Pair(const BIGNUM* first, const BIGNUM* second,
                                                      BN_CTX* ctx);

// The rest of the acceptance test of a candidate that has passed trial
// division and Miller-Rabin to base 2, as separate rounds: round 0 is the
// strong Lucas test, and each further round two Miller-Rabin rounds with bases
// drawn from the random source in [2, n-2] (one in the last when randomRounds
// is odd). The candidate is a probable prime when every round says so. The
// rounds are independent of each other: they may run in any order, and from
// several threads at once, each with its own BN_CTX.
struct MillerRabinModulus;  // n - 1 = 2^s d and the Montgomery context of n

class AcceptanceRounds {
  public:
    // The rounds on an odd n > 4, which must outlive them.
    static Result<AcceptanceRounds> prepare(const BIGNUM* n, int randomRounds, BN_CTX* ctx);

    AcceptanceRounds(AcceptanceRounds&&) noexcept;
    AcceptanceRounds& operator=(AcceptanceRounds&&) noexcept;
    ~AcceptanceRounds();

    int count() const { return 1 + (randomRounds_ + 1) / 2; }
    Result<Primality> run(int round, BN_CTX* ctx) const;

  private:
    AcceptanceRounds(std::unique_ptr<const MillerRabinModulus> modulus, int randomRounds);

    std::unique_ptr<const MillerRabinModulus> modulus_;
    int randomRounds_;
};

// Every acceptance round on n in order, up to the first that shows it
// composite: what the single-threaded prime search runs on a candidate that
// has passed the screen.
Result<Primality> completesProbablePrimeTest(const BIGNUM* n, int randomRounds, BN_CTX* ctx);

}  // namespace kelvane
