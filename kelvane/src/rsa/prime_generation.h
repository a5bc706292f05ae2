// Random probable primes of an exact bit length for RSA keys.
#pragma once

#include <openssl/bn.h>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/prime_sieve.h"

namespace kelvane {

// Miller-Rabin rounds with random bases that follow Baillie-PSW.
inline constexpr int kRandomMillerRabinRounds = 20;

// The draws of a prime search: each a random odd start from the random source
// with its two top bits set (so that the product of two such primes has
// exactly twice the length), stepped to the next number without small prime
// factors, and drawn again when that number no longer has exactly bits bits.
class CandidateDraws {
  public:
    CandidateDraws(int bits, const SmallPrimeSieve& sieve);
    // Leaves the next candidate in candidate; fails when the random source or
    // OpenSSL does.
    Status draw(BIGNUM* candidate);

  private:
    int bits_;
    const SmallPrimeSieve& sieve_;
    SecretBytes octets_;
};

// A prime of exactly bits bits (bits >= 64, a multiple of 8 not required) with
// its two top bits set: candidates from CandidateDraws, two at a time, each
// screened by Miller-Rabin to base 2 and then given the acceptance rounds; the
// first accepted is the prime. Fails only when the random source or OpenSSL
// fails.
Result<BnPtr> generatePrime(int bits, BN_CTX* ctx,
                            const SmallPrimeSieve& sieve = SmallPrimeSieve::standard());

}  // namespace kelvane
