// Random probable primes of an exact bit length for RSA keys.
#pragma once

#include <openssl/bn.h>

#include <array>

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

// The screened stream of candidates that generatePrime and the key search's
// workers test: draws two at a time, screened together by Miller-Rabin to base
// 2, which turns away nearly every composite and can test both in one pass.
class ScreenedDraws {
  public:
    ScreenedDraws(int bits, const SmallPrimeSieve& sieve);
    // The next two draws, each in its place when it passed the screen and
    // null when it did not. Fails when the random source or OpenSSL does.
    Result<std::array<BnPtr, 2>> drawAndScreen(BN_CTX* ctx);

  private:
    CandidateDraws draws_;
    std::array<BnPtr, 2> drawn_;
};

// A prime of exactly bits bits (bits >= 64, a multiple of 8 not required) with
// its two top bits set: the candidates of ScreenedDraws that pass the screen,
// in the order drawn, each given the acceptance rounds; the first accepted is
// the prime. Fails only when the random source or OpenSSL fails.
Result<BnPtr> generatePrime(int bits, BN_CTX* ctx,
                            const SmallPrimeSieve& sieve = SmallPrimeSieve::standard());

}  // namespace kelvane
