// Random probable primes of an exact bit length for RSA keys.
#pragma once

#include <openssl/bn.h>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/prime_sieve.h"

namespace kelvane {

// Miller-Rabin rounds with random bases that follow Baillie-PSW.
inline constexpr int kRandomMillerRabinRounds = 20;

// A prime of exactly bits bits (bits >= 64, a multiple of 8 not required) with
// its two top bits set: a random odd start from the random source, stepped to
// the next number without small prime factors, then the acceptance test; a
// fresh draw after every failure. Fails only when the random source fails.
Result<BnPtr> generatePrime(int bits, BN_CTX* ctx,
                            const SmallPrimeSieve& sieve = SmallPrimeSieve::standard());

}  // namespace kelvane
