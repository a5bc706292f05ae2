#include "strong_lucas_reference.h"

#include <openssl/bn.h>

#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/primality.h"

namespace kelvane {
namespace {

Error openSslError() {
    return Error(takeOpenSslError());
}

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

// Sets square to whether n is the square of an integer (Newton's method on the
// integer square root).
Status isPerfectSquare(const BIGNUM* n, BN_CTX* ctx, bool& square) {
    square = BN_is_zero(n);
    if (square) {
        return {};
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
    square = BN_cmp(product, n) == 0;
    return {};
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
            bool square = false;
            if (Status checked = isPerfectSquare(n, ctx, square); !checked) {
                return checked.error();
            }
            if (square) {
                return 0L;
            }
        }
    }
}

// The Lucas chain of strongLucas, once D is known.
Result<Primality> strongLucasWithD(const BIGNUM* n, long d, BN_CTX* ctx) {
    // Q = (1 - D) / 4. A factor shared by Q and n shows n composite (unless n is
    // that factor) and would void the test.
    const long qValue = (1 - d) / 4;
    const BN_ULONG qMagnitude = static_cast<BN_ULONG>(qValue < 0 ? -qValue : qValue);
    if (qMagnitude > 1) {
        const BN_ULONG rest = BN_mod_word(n, qMagnitude);
        if (rest == static_cast<BN_ULONG>(-1)) {
            return openSslError();
        }
        if (rest == 0 && !BN_is_word(n, qMagnitude)) {
            return Primality::composite;
        }
    }
    CtxFrame frame(ctx);
    BIGNUM* k = frame.get();       // n + 1 = 2^s * k, k odd
    BIGNUM* v = frame.get();       // V_j
    BIGNUM* vNext = frame.get();   // V_{j+1}
    BIGNUM* qj = frame.get();      // Q^j
    BIGNUM* qjNext = frame.get();  // Q^{j+1}
    BIGNUM* q = frame.get();       // Q
    BIGNUM* t = frame.get();
    BIGNUM* twice = frame.get();
    BnMontCtxPtr mont(BN_MONT_CTX_new());
    if (twice == nullptr || !mont || BN_MONT_CTX_set(mont.get(), n, ctx) != 1 ||
        BN_copy(k, n) == nullptr || BN_add_word(k, 1) != 1) {
        return openSslError();
    }
    int s = 0;
    while (!BN_is_bit_set(k, s)) {
        ++s;
    }
    // Every residue below is held in Montgomery form, reduced into [0, n).
    if (BN_rshift(k, k, s) != 1 || BN_set_word(q, qMagnitude) != 1) {
        return openSslError();
    }
    BN_set_negative(q, qValue < 0 ? 1 : 0);
    if (BN_nnmod(q, q, n, ctx) != 1 || BN_to_montgomery(q, q, mont.get(), ctx) != 1 ||
        BN_set_word(t, 2) != 1 || BN_to_montgomery(v, t, mont.get(), ctx) != 1 ||  // V_0 = 2
        BN_to_montgomery(vNext, BN_value_one(), mont.get(), ctx) != 1 ||           // V_1 = P
        BN_to_montgomery(qj, BN_value_one(), mont.get(), ctx) != 1) {              // Q^0 = 1
        return openSslError();
    }
    // The Lucas chain over the bits of k from the top, with P = 1:
    //   V_2j = V_j^2 - 2Q^j,  V_2j+1 = V_j V_j+1 - Q^j,  V_2j+2 = V_j+1^2 - 2Q^j+1.
    for (int bit = BN_num_bits(k) - 1; bit >= 0; --bit) {
        if (BN_mod_mul_montgomery(t, v, vNext, mont.get(), ctx) != 1 ||
            BN_mod_sub_quick(t, t, qj, n) != 1) {
            return openSslError();
        }
        if (BN_is_bit_set(k, bit)) {  // j -> 2j + 1
            if (BN_mod_mul_montgomery(qjNext, qj, q, mont.get(), ctx) != 1 ||
                BN_mod_lshift1_quick(twice, qjNext, n) != 1 ||
                BN_mod_mul_montgomery(vNext, vNext, vNext, mont.get(), ctx) != 1 ||
                BN_mod_sub_quick(vNext, vNext, twice, n) != 1 || BN_copy(v, t) == nullptr ||
                BN_mod_mul_montgomery(qj, qj, qjNext, mont.get(), ctx) != 1) {
                return openSslError();
            }
        } else {  // j -> 2j
            if (BN_mod_lshift1_quick(twice, qj, n) != 1 ||
                BN_mod_mul_montgomery(v, v, v, mont.get(), ctx) != 1 ||
                BN_mod_sub_quick(v, v, twice, n) != 1 || BN_copy(vNext, t) == nullptr ||
                BN_mod_mul_montgomery(qj, qj, qj, mont.get(), ctx) != 1) {
                return openSslError();
            }
        }
    }
    // D U_k = 2 V_k+1 - P V_k, and D is prime to n, so U_k = 0 exactly when
    // 2 V_k+1 = V_k.
    if (BN_mod_lshift1_quick(twice, vNext, n) != 1) {
        return openSslError();
    }
    if (BN_cmp(twice, v) == 0 || BN_is_zero(v)) {
        return Primality::probablePrime;
    }
    // V_(k 2^r) = 0 for some 0 < r < s.
    for (int r = 1; r < s; ++r) {
        if (BN_mod_lshift1_quick(twice, qj, n) != 1 ||
            BN_mod_mul_montgomery(v, v, v, mont.get(), ctx) != 1 ||
            BN_mod_sub_quick(v, v, twice, n) != 1) {
            return openSslError();
        }
        if (BN_is_zero(v)) {
            return Primality::probablePrime;
        }
        if (BN_mod_mul_montgomery(qj, qj, qj, mont.get(), ctx) != 1) {
            return openSslError();
        }
    }
    return Primality::composite;
}

}  // namespace

Result<Primality> strongLucasReference(const BIGNUM* n, BN_CTX* ctx) {
    const Result<long> d = selfridgeD(n, ctx);
    if (!d) {
        return d.error();
    }
    if (*d == 0) {
        return Primality::composite;
    }
    return strongLucasWithD(n, *d, ctx);
}

}  // namespace kelvane
