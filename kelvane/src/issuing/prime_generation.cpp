/*
 * Draws random odd candidates, moves each up to the next number the sieve leaves standing and
 * returns the first that passes the Miller-Rabin rounds. The number of draws has no limit: a prime
 * or a reported error ends the loop.
 */
#include "issuing/prime_generation.h"

#include "base/bytes.h"
#include "issuing/primality.h"
#include "issuing/random_source.h"

namespace kelvane {

Result<BnPtr> generatePrime(int bits, BN_CTX* ctx, const SmallPrimeSieve& sieve) {
    const std::size_t length = static_cast<std::size_t>(bits + 7) / 8;
    // Unused high bits of the first octet: for bits = 1021, length is 128 and excess 3, so the
    // mask 0x1F keeps five bits.
    const unsigned excess = static_cast<unsigned>(8 * length) - static_cast<unsigned>(bits);
    SecretBytes octets(length);
    BnPtr candidate(BN_new());
    if (!candidate) {
        return Error(takeOpenSslError());
    }
    for (;;) {
        Status drawn = randomBytes(octets);
        if (!drawn) {
            return drawn.error();
        }
        // Drop the bits above the length, set the two top bits (so that the
        // product of two such primes has exactly twice the length) and the
        // lowest bit.
        octets[0] &= static_cast<std::uint8_t>(0xFF >> excess);
        if (BN_bin2bn(octets.data(), static_cast<int>(length), candidate.get()) == nullptr ||
            BN_set_bit(candidate.get(), bits - 1) != 1 ||
            BN_set_bit(candidate.get(), bits - 2) != 1 || BN_set_bit(candidate.get(), 0) != 1) {
            return Error(takeOpenSslError());
        }
        const std::optional<std::uint32_t> offset = sieve.survivorOffset(candidate.get());
        if (!offset) {
            continue;
        }
        // The offset is even, so the candidate stays odd.
        if (BN_add_word(candidate.get(), *offset) != 1) {
            return Error(takeOpenSslError());
        }
        // The addition can carry past the top bit: with bits = 8, 255 plus 2 is 257, nine bits
        // long.
        if (BN_num_bits(candidate.get()) != bits) {
            continue;
        }
        Result<bool> prime = acceptsProbablePrime(candidate.get(), kRandomMillerRabinRounds, ctx);
        if (!prime) {
            return prime.error();
        }
        if (*prime) {
            return candidate;
        }
    }
}

}  // namespace kelvane
