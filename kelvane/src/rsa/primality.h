// Probable-prime tests on big numbers: Miller-Rabin (FIPS 186-5, B.3.1), the
// strong Lucas test with Selfridge's parameters, and Baillie-PSW, which is
// Miller-Rabin to base 2 followed by the strong Lucas test.
#pragma once

#include <openssl/bn.h>

#include <array>

#include "base/result.h"

namespace kelvane {

// The Miller-Rabin test to base 2 on an odd n > 3.
bool millerRabinBase2(const BIGNUM* n, BN_CTX* ctx);

// The strong Lucas probable-prime test on an odd n > 2, with D the first of
// 5, -7, 9, -11, ... whose Jacobi symbol (D/n) is -1, P = 1 and Q = (1 - D)/4.
bool strongLucas(const BIGNUM* n, BN_CTX* ctx);

// Miller-Rabin to base 2, then the strong Lucas test, on an odd n > 3.
bool bailliePsw(const BIGNUM* n, BN_CTX* ctx);

// millerRabinBase2 on two odd numbers > 3 at once, where the processor allows
// it at about the cost of one.
std::array<bool, 2> millerRabinBase2Pair(const BIGNUM* first, const BIGNUM* second, BN_CTX* ctx);

// The rest of the acceptance test for a number that has passed trial division
// and Miller-Rabin to base 2: the strong Lucas test, then rounds of
// Miller-Rabin with bases drawn from the random source in [2, n-2]. Fails only
// when the random source fails.
Result<bool> completesProbablePrimeTest(const BIGNUM* n, int randomRounds, BN_CTX* ctx);

// The acceptance test for a candidate that has already passed trial division:
// Baillie-PSW, then rounds of Miller-Rabin with bases drawn from the random
// source in [2, n-2]. Fails only when the random source fails.
Result<bool> acceptsProbablePrime(const BIGNUM* n, int randomRounds, BN_CTX* ctx);

// The complete test for any non-negative n: the small cases, trial division,
// then acceptsProbablePrime.
Result<bool> isProbablePrime(const BIGNUM* n, int randomRounds, BN_CTX* ctx);

}  // namespace kelvane
