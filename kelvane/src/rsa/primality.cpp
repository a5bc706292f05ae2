#include "rsa/primality.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "base/stack_wipe.h"
#include "random/random_source.h"
#include "rsa/constant_time_montgomery.h"

namespace kelvane {
namespace {

// The error of the OpenSSL call that has just failed on this thread.
Error openSslError() {
    return Error(takeArithmeticError());
}

constexpr Primality verdict(bool passed) {
    return passed ? Primality::probablePrime : Primality::composite;
}

// BN_CTX frames, released in reverse order of acquisition.
class CtxFrame {
  public:
    explicit CtxFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
    ~CtxFrame() { BN_CTX_end(ctx_); }
    CtxFrame(const CtxFrame&) = delete;
    CtxFrame& operator=(const CtxFrame&) = delete;
    BIGNUM* get() { return BN_CTX_get(ctx_); }

  private:
    BN_CTX* ctx_;
};

}  // namespace

// n - 1 = 2^s * d with d odd, and the Montgomery context of n, shared by every
// round on one candidate. Only read once made, so rounds on several threads
// may share it, as OpenSSL's RSA keys share their Montgomery contexts.
struct MillerRabinModulus {
    const BIGNUM* n = nullptr;
    BnMontCtxPtr mont;
    BnPtr nMinusOne;
    BnPtr d;
    int s = 0;
    BnPtr oneMont;       // 1 in Montgomery form
    BnPtr minusOneMont;  // n - 1 in Montgomery form

    Status init(const BIGNUM* modulus, BN_CTX* ctx) {
        n = modulus;
        mont.reset(BN_MONT_CTX_new());
        nMinusOne.reset(BN_dup(n));
        d.reset(BN_new());
        oneMont.reset(BN_new());
        minusOneMont.reset(BN_new());
        if (!mont || !nMinusOne || !d || !oneMont || !minusOneMont ||
            BN_MONT_CTX_set(mont.get(), n, ctx) != 1 || BN_sub_word(nMinusOne.get(), 1) != 1) {
            return openSslError();
        }
        s = 1;
        while (!BN_is_bit_set(nMinusOne.get(), s)) {
            ++s;
        }
        if (BN_rshift(d.get(), nMinusOne.get(), s) != 1 ||
            BN_to_montgomery(oneMont.get(), BN_value_one(), mont.get(), ctx) != 1 ||
            BN_to_montgomery(minusOneMont.get(), nMinusOne.get(), mont.get(), ctx) != 1) {
            return openSslError();
        }
        return {};
    }

    // The rest of a round once x = a^d mod n is known (in normal form).
    Result<Primality> passes(BIGNUM* x, BN_CTX* ctx) const {
        if (BN_is_one(x) || BN_cmp(x, nMinusOne.get()) == 0) {
            return Primality::probablePrime;
        }
        if (BN_to_montgomery(x, x, mont.get(), ctx) != 1) {
            return openSslError();
        }
        for (int r = 1; r < s; ++r) {
            if (BN_mod_mul_montgomery(x, x, x, mont.get(), ctx) != 1) {
                return openSslError();
            }
            if (BN_cmp(x, minusOneMont.get()) == 0) {
                return Primality::probablePrime;
            }
            if (BN_cmp(x, oneMont.get()) == 0) {
                return Primality::composite;
            }
        }
        return Primality::composite;
    }

    // Base 2 by way of its negative n - 2: d is odd, so (n-2)^d = -(2^d), and
    // the round passes or fails with the same squares. The full-width base
    // lets the exponentiation take OpenSSL's constant-time path, which also
    // computes two of them at once (roundPair).
    Status minusTwo(BIGNUM* a) const {
        if (BN_copy(a, n) == nullptr || BN_sub_word(a, 2) != 1) {
            return openSslError();
        }
        return {};
    }

    Result<Primality> base(const BIGNUM* a, BN_CTX* ctx) const {
        CtxFrame frame(ctx);
        BIGNUM* x = frame.get();
        if (x == nullptr || BN_mod_exp_mont_consttime(x, a, d.get(), n, ctx, mont.get()) != 1) {
            return openSslError();
        }
        return passes(x, ctx);
    }
};

namespace {

using Modulus = MillerRabinModulus;

Result<std::unique_ptr<const Modulus>> makeModulus(const BIGNUM* n, BN_CTX* ctx) {
    auto modulus = std::make_unique<Modulus>();
    if (Status made = modulus->init(n, ctx); !made) {
        return made.error();
    }
    return std::unique_ptr<const Modulus>(std::move(modulus));
}

// One round on each of two (modulus, base) pairs. On processors with AVX-512
// IFMA OpenSSL computes two 1024-bit exponentiations in about the time of one;
// elsewhere it computes them one after the other.
Result<std::array<Primality, 2>> roundPair(const Modulus& first, const BIGNUM* firstBase,
                                           const Modulus& second, const BIGNUM* secondBase,
                                           BN_CTX* ctx) {
    CtxFrame frame(ctx);
    BIGNUM* x = frame.get();
    BIGNUM* y = frame.get();
    if (y == nullptr || BN_mod_exp_mont_consttime_x2(
                            x, firstBase, first.d.get(), first.n, first.mont.get(), y, secondBase,
                            second.d.get(), second.n, second.mont.get(), ctx) != 1) {
        return openSslError();
    }
    Result<Primality> a = first.passes(x, ctx);
    if (!a) {
        return a.error();
    }
    Result<Primality> b = second.passes(y, ctx);
    if (!b) {
        return b.error();
    }
    return std::array<Primality, 2>{*a, *b};
}

// A base drawn uniformly from [2, n-2] (n > 4) with the random source.
Status randomBase(BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
    const int bits = BN_num_bits(n);
    SecretBytes octets(static_cast<std::size_t>(BN_num_bytes(n)));
    CtxFrame frame(ctx);
    BIGNUM* limit = frame.get();  // n - 3: a - 2 must lie in [0, n-4]
    if (limit == nullptr || BN_copy(limit, n) == nullptr || BN_sub_word(limit, 3) != 1) {
        return openSslError();
    }
    for (;;) {
        if (Status drawn = randomBytes(octets); !drawn) {
            return drawn;
        }
        // Keep only the low bits(n) bits, so that a draw is below 2n.
        octets[0] &=
            static_cast<std::uint8_t>(0xFF >> (8 * octets.size() - static_cast<std::size_t>(bits)));
        if (BN_bin2bn(octets.data(), static_cast<int>(octets.size()), a) == nullptr) {
            return openSslError();
        }
        if (BN_cmp(a, limit) < 0) {
            if (BN_add_word(a, 2) != 1) {
                return openSslError();
            }
            return {};
        }
    }
}

// Whether n is the square of an integer (Newton's method on the integer
// square root).
Result<bool> isPerfectSquare(const BIGNUM* n, BN_CTX* ctx) {
    if (BN_is_zero(n)) {
        return true;
    }
    CtxFrame frame(ctx);
    BIGNUM* x = frame.get();
    BIGNUM* y = frame.get();
    BIGNUM* product = frame.get();
    // x starts above the root and decreases to it.
    if (product == nullptr || BN_set_bit(x, (BN_num_bits(n) + 1) / 2) != 1) {
        return openSslError();
    }
    for (;;) {
        if (BN_div(y, nullptr, n, x, ctx) != 1 || BN_add(y, y, x) != 1 || BN_rshift1(y, y) != 1) {
            return openSslError();
        }
        if (BN_cmp(y, x) >= 0) {
            break;
        }
        if (BN_copy(x, y) == nullptr) {
            return openSslError();
        }
    }
    if (BN_sqr(product, x, ctx) != 1) {
        return openSslError();
    }
    return BN_cmp(product, n) == 0;
}

// Selfridge's choice of D for the Lucas test: the first of 5, -7, 9, -11, ...
// with (D/n) = -1. Gives 0 when n is shown composite on the way (a D with
// (D/n) = 0 and |D| != n, or n a perfect square, for which no D exists).
Result<long> selfridgeD(const BIGNUM* n, BN_CTX* ctx) {
    CtxFrame frame(ctx);
    BIGNUM* candidate = frame.get();
    if (candidate == nullptr) {
        return openSslError();
    }
    long magnitude = 5;
    for (int tries = 0;; ++tries, magnitude += 2) {
        const long d = tries % 2 == 0 ? magnitude : -magnitude;
        if (BN_set_word(candidate, static_cast<BN_ULONG>(magnitude)) != 1) {
            return openSslError();
        }
        const bool nIsMagnitude = BN_cmp(candidate, n) == 0;
        BN_set_negative(candidate, d < 0 ? 1 : 0);
        const int jacobi = BN_kronecker(candidate, n, ctx);
        if (jacobi == -2) {
            return openSslError();
        }
        if (jacobi == -1) {
            return d;
        }
        if (jacobi == 0 && !nIsMagnitude) {
            return 0L;
        }
        if (tries == 8) {
            const Result<bool> square = isPerfectSquare(n, ctx);
            if (!square) {
                return square.error();
            }
            if (*square) {
                return 0L;
            }
        }
    }
}

// 1/a mod q for words a < q, q > 1, by the extended Euclidean algorithm;
// nothing when they share a factor.
std::optional<BN_ULONG> inverseModWord(BN_ULONG a, BN_ULONG q) {
    // r = x a (mod q) holds for both pairs throughout.
    long long oldR = static_cast<long long>(q);
    long long r = static_cast<long long>(a);
    long long oldX = 0;
    long long x = 1;
    while (r != 0) {
        const long long quotient = oldR / r;
        oldR = std::exchange(r, oldR - quotient * r);
        oldX = std::exchange(x, oldX - quotient * x);
    }
    if (oldR != 1) {
        return std::nullopt;
    }
    const auto modulus = static_cast<long long>(q);
    return static_cast<BN_ULONG>(((oldX % modulus) + modulus) % modulus);
}

// The Lucas chain of strongLucas, once D is known.
//
// With n + 1 = 2^s k, k odd, n passes when U_k = 0, or V_(k 2^r) = 0 for some
// 0 <= r < s, all mod n, for the sequences of P = 1 and Q = (1 - D) / 4. The
// chain runs on the sequence W of parameters (P^2/Q - 2, 1) instead, whose
// doubling needs no power of Q: its roots are a/b and b/a where a and b are
// those of (P, Q), so V_2j = Q^j W_j and D U_2j+1 = 2 V_2j+2 - P V_2j+1.
// With k = 2e + 1, and V_k = (V_k+1 + Q V_k-1) / P from the recurrence:
//   V_k = Q^(e+1) (W_e+1 + W_e),   D U_k = Q^(e+1) (W_e+1 - W_e),
//   V_(k 2^r) = Q^(k 2^(r-1)) W_(k 2^(r-1))  for r >= 1.
// Q and D are prime to n (below, and (D/n) = -1), so each of them is zero
// exactly when its W term is.
//
// n may become a secret prime, so from 1/Q on everything runs in constant
// time on the bits of e and of every residue: a conditional swap by mask
// where the chain picks a term by a bit, as many steps for every e that n's
// length allows, and the tests after the chain gathered in a mask with no
// early exit. What takes time by value is the number s of trailing one bits
// of n, which sets the length of the tail, and n mod |Q| and the choice of D
// before the chain.
Result<Primality> strongLucasWithD(const BIGNUM* n, long d, BN_CTX* ctx) {
    using Word = ConstantTimeMontgomery::Word;
    using Words = ConstantTimeMontgomery::Words;
    const long qValue = (1 - d) / 4;
    const BN_ULONG qMagnitude = static_cast<BN_ULONG>(qValue < 0 ? -qValue : qValue);
    // A factor shared by Q and n shows n composite: every prime factor p of Q
    // is below |D|, so one that divides n has met (p/n) = 0 or (9/n) = 0 in
    // the choice of D unless n = p, and a prime n dividing Q would make
    // D = 1 - 4Q a square mod n, never chosen.
    // k = -1/n mod |Q| gives 1/|Q| mod n = (1 + k n) / |Q|, with no inversion
    // on n's length.
    BN_ULONG k = 0;
    if (qMagnitude > 1) {
        const BN_ULONG nModQ = BN_mod_word(n, qMagnitude);
        if (nModQ == static_cast<BN_ULONG>(-1)) {
            return openSslError();
        }
        const std::optional<BN_ULONG> inverse = inverseModWord(nModQ, qMagnitude);
        if (!inverse) {
            return Primality::composite;
        }
        k = qMagnitude - *inverse;
    }
    Result<ConstantTimeMontgomery> made = ConstantTimeMontgomery::of(n);
    if (!made) {
        return made.error();
    }
    ConstantTimeMontgomery& arithmetic = *made;
    // n + 1 = 2^s (2e + 1), so n = 2^(s+1) e + 2^s - 1: s trailing ones, then e.
    int s = 0;
    while (BN_is_bit_set(n, s) == 1) {
        ++s;
    }
    CtxFrame frame(ctx);
    BIGNUM* eNumber = frame.get();
    if (eNumber == nullptr || BN_rshift(eNumber, n, s + 1) != 1) {
        return openSslError();
    }
    Result<Words> e = arithmetic.wordsOf(eNumber);
    if (!e) {
        return e.error();
    }
    // Every residue below is held in Montgomery form.
    const Words two = arithmetic.fromWord(2);
    Words pBar = qMagnitude > 1 ? arithmetic.inverseOfWord(static_cast<Word>(qMagnitude),
                                                           static_cast<Word>(k))
                                : arithmetic.fromWord(1);  // 1/Q, then P^2/Q - 2 = 1/Q - 2
    if (qValue < 0) {
        arithmetic.subtract(pBar, Words(arithmetic.width()), pBar);
    }
    arithmetic.subtract(pBar, pBar, two);
    Words w = two;       // W_j, from W_0
    Words wNext = pBar;  // W_j+1, from W_1
    Words t(arithmetic.width());
    // The chain over the bits of e from the top:
    //   W_2j = W_j^2 - 2,  W_2j+1 = W_j W_j+1 - P',  W_2j+2 = W_j+1^2 - 2,
    // over as many bits as any e of n's length has (e < 2^(bits(n) - 2)): a
    // leading zero bit keeps (W_0, W_1), as 2^2 - 2 = 2 and 2 P' - P' = P'.
    for (int bit = BN_num_bits(n) - 2; bit >= 0; --bit) {
        arithmetic.multiply(t, w, wNext);
        arithmetic.subtract(t, t, pBar);
        // j -> 2j + 1 squares W_j+1, j -> 2j squares W_j: the one to square
        // goes to w, and the product takes the other place.
        const Word odd = Word{0} - ConstantTimeMontgomery::bit(*e, static_cast<std::size_t>(bit));
        ConstantTimeMontgomery::swapIf(odd, w, wNext);
        arithmetic.square(w, w);
        arithmetic.subtract(w, w, two);
        std::swap(wNext, t);
        ConstantTimeMontgomery::swapIf(odd, w, wNext);
    }
    // U_k = 0 or V_k = 0.
    Word passed = ConstantTimeMontgomery::equalMask(w, wNext);
    arithmetic.add(t, w, wNext);
    passed |= ConstantTimeMontgomery::zeroMask(t);
    // V_(k 2^r) = 0 for some 0 < r < s: W_(k 2^(r-1)) = 0, from W_k = W_e W_e+1 - P'.
    arithmetic.multiply(t, w, wNext);
    arithmetic.subtract(t, t, pBar);
    for (int r = 1; r < s; ++r) {
        if (r > 1) {
            arithmetic.square(t, t);
            arithmetic.subtract(t, t, two);
        }
        passed |= ConstantTimeMontgomery::zeroMask(t);
    }
    return verdict(passed != 0);
}

}  // namespace

Result<Primality> millerRabinBase2(const BIGNUM* n, BN_CTX* ctx) {
    Result<std::unique_ptr<const Modulus>> modulus = makeModulus(n, ctx);
    if (!modulus) {
        return modulus.error();
    }
    CtxFrame frame(ctx);
    BIGNUM* a = frame.get();
    if (a == nullptr) {
        return openSslError();
    }
    if (Status made = (*modulus)->minusTwo(a); !made) {
        return made.error();
    }
    return (*modulus)->base(a, ctx);
}

Result<Primality> strongLucas(const BIGNUM* n, BN_CTX* ctx) {
    const Result<long> d = selfridgeD(n, ctx);
    if (!d) {
        return d.error();
    }
    if (*d == 0) {
        return Primality::composite;
    }
    Result<Primality> verdict = strongLucasWithD(n, *d, ctx);
    // The chain's arithmetic spills words of n and of its residues into the
    // frames it used below this one.
    wipeStackBelow();
    return verdict;
}

Result<std::array<Primality, 2>> millerRabinBase2Pair(const BIGNUM* first, const BIGNUM* second,
                                                      BN_CTX* ctx) {
    Result<std::unique_ptr<const Modulus>> a = makeModulus(first, ctx);
    if (!a) {
        return a.error();
    }
    Result<std::unique_ptr<const Modulus>> b = makeModulus(second, ctx);
    if (!b) {
        return b.error();
    }
    CtxFrame frame(ctx);
    BIGNUM* baseA = frame.get();
    BIGNUM* baseB = frame.get();
    if (baseB == nullptr) {
        return openSslError();
    }
    if (Status made = (*a)->minusTwo(baseA); !made) {
        return made.error();
    }
    if (Status made = (*b)->minusTwo(baseB); !made) {
        return made.error();
    }
    return roundPair(**a, baseA, **b, baseB, ctx);
}

AcceptanceRounds::AcceptanceRounds(std::unique_ptr<const MillerRabinModulus> modulus,
                                   int randomRounds)
    : modulus_(std::move(modulus)), randomRounds_(randomRounds) {}
AcceptanceRounds::AcceptanceRounds(AcceptanceRounds&&) noexcept = default;
AcceptanceRounds& AcceptanceRounds::operator=(AcceptanceRounds&&) noexcept = default;
AcceptanceRounds::~AcceptanceRounds() = default;

Result<AcceptanceRounds> AcceptanceRounds::prepare(const BIGNUM* n, int randomRounds, BN_CTX* ctx) {
    Result<std::unique_ptr<const Modulus>> modulus = makeModulus(n, ctx);
    if (!modulus) {
        return modulus.error();
    }
    return AcceptanceRounds(std::move(*modulus), randomRounds);
}

Result<Primality> AcceptanceRounds::run(int round, BN_CTX* ctx) const {
    const Modulus& modulus = *modulus_;
    if (round == 0) {
        return strongLucas(modulus.n, ctx);
    }
    CtxFrame frame(ctx);
    BIGNUM* first = frame.get();
    BIGNUM* second = frame.get();
    if (second == nullptr) {
        return openSslError();
    }
    // Round r holds the Miller-Rabin rounds 2r - 1 and 2r, with independent bases.
    if (Status drawn = randomBase(first, modulus.n, ctx); !drawn) {
        return drawn.error();
    }
    if (2 * round > randomRounds_) {
        return modulus.base(first, ctx);
    }
    if (Status drawn = randomBase(second, modulus.n, ctx); !drawn) {
        return drawn.error();
    }
    const Result<std::array<Primality, 2>> passed = roundPair(modulus, first, modulus, second, ctx);
    if (!passed) {
        return passed.error();
    }
    return verdict((*passed)[0] == Primality::probablePrime &&
                   (*passed)[1] == Primality::probablePrime);
}

Result<Primality> completesProbablePrimeTest(const BIGNUM* n, int randomRounds, BN_CTX* ctx) {
    Result<AcceptanceRounds> rounds = AcceptanceRounds::prepare(n, randomRounds, ctx);
    if (!rounds) {
        return rounds.error();
    }
    for (int round = 0; round < rounds->count(); ++round) {
        Result<Primality> passed = rounds->run(round, ctx);
        if (!passed || *passed == Primality::composite) {
            return passed;
        }
    }
    return Primality::probablePrime;
}

}  // namespace kelvane
