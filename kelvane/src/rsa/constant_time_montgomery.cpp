#include "rsa/constant_time_montgomery.h"

#include <openssl/bn.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/result.h"

namespace kelvane {
namespace {

using Word = ConstantTimeMontgomery::Word;
using Words = ConstantTimeMontgomery::Words;
#if defined(__SIZEOF_INT128__)
// A typedef, as __extension__ (which keeps -Wpedantic quiet on the type) does
// not apply to an alias declaration.
// NOLINTNEXTLINE(modernize-use-using)
__extension__ typedef unsigned __int128 Wide;
#else
using Wide = std::uint64_t;
#endif
constexpr int kWordBits = 8 * sizeof(Word);
static_assert(sizeof(Wide) == 2 * sizeof(Word));

// Hides a mask from the optimiser, so that it cannot see that the mask is 0
// or all ones and turn a masked selection back into a branch.
Word barrier(Word w) {
    __asm__("" : "+r"(w));
    return w;
}

// All ones for 1, zero for 0.
Word maskOf(Word bit) {
    return barrier(Word{0} - bit);
}

Word high(Wide w) {
    return static_cast<Word>(w >> kWordBits);
}

// 1/a mod 2^(bits of a word) for an odd a, by Newton's iteration: a is its own
// inverse mod 8, and each step doubles the bits that are right.
Word inverseModWordBase(Word a) {
    Word x = a;
    for (int i = 0; i < 6; ++i) {
        x *= 2 - a * x;
    }
    return x;
}

// One column of a product: the sum of its word products and the carries of
// the column below, in two words and a word of carries beyond them.
struct Column {
    Wide low = 0;
    Word top = 0;
};

// a + b + carry, with the carry out left in carry. A carry written as a
// comparison (sum < a) is compiled to a conditional jump or move by some
// compilers (g++ 14 among them); on x86-64 the add-with-carry intrinsic is one
// adc, and elsewhere the carry is the top of a wider sum.
inline Word addWithCarry(Word a, Word b, unsigned char& carry) {
#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
    unsigned long long sum = 0;
    carry = _addcarry_u64(carry, a, b, &sum);
    return sum;
#else
    const Wide sum = static_cast<Wide>(a) + b + carry;
    carry = static_cast<unsigned char>(high(sum));
    return static_cast<Word>(sum);
#endif
}

// column += the two words of value, and carry more into its top word.
inline void addToColumn(Column& column, Wide value, Word moreTop) {
    unsigned char carry = 0;
    const Word low = addWithCarry(static_cast<Word>(column.low), static_cast<Word>(value), carry);
    const Word middle = addWithCarry(high(column.low), high(value), carry);
    column.low = (static_cast<Wide>(middle) << kWordBits) | low;
    column.top = addWithCarry(column.top, moreTop, carry);
}

// column += x y.
inline void multiplyAdd(Column& column, Word x, Word y) {
    addToColumn(column, static_cast<Wide>(x) * y, 0);
}

// column += 2 cross, for the products x_j x_k (j != k) of a square, which
// each occur twice in a column.
inline void addTwice(Column& column, const Column& cross) {
    addToColumn(column, cross.low << 1,
                (cross.top << 1) | static_cast<Word>(cross.low >> (2 * kWordBits - 1)));
}

// The column's lowest word, which goes out; the rest carries into the next.
inline Word shiftOut(Column& column) {
    const auto out = static_cast<Word>(column.low);
    column.low = (column.low >> kWordBits) | (static_cast<Wide>(column.top) << kWordBits);
    column.top = 0;
    return out;
}

// Finely integrated product scanning: the words of t = (x y + m n) / R, column
// by column from the bottom, where column i sums the products x_j y_(i-j) and
// m_j n_(i-j), and the quotient word m_i is chosen to make column i's lowest
// word zero. t < 2n, in width + 1 words. A column's sum stays in three words:
// it has at most 2 width word products, each below 2^(2 bits of a word), and
// the carry of the column below. Every loop bound is the width or the
// column's number, so the work is the same for every value. Kept out of
// line, as the square is: inlined into their callers, g++ kept the
// intrinsic's sums in memory, and a strong Lucas test took 8 % longer.
template <class Width>
__attribute__((noinline)) void montgomeryProduct(Word* __restrict t, Word* __restrict m,
                                                 const Word* __restrict x, const Word* __restrict y,
                                                 const Word* __restrict n, Word nPrime,
                                                 Width width) {
    // int indices: with them the compiler unrolls the loops of a fixed width.
    const auto w = static_cast<int>(width);
    Column column;
#pragma GCC unroll 16
    for (int i = 0; i < w; ++i) {
#pragma GCC unroll 16
        for (int j = 0; j < i; ++j) {
            multiplyAdd(column, x[j], y[i - j]);
            multiplyAdd(column, m[j], n[i - j]);
        }
        multiplyAdd(column, x[i], y[0]);
        m[i] = static_cast<Word>(column.low) * nPrime;
        multiplyAdd(column, m[i], n[0]);
        (void)shiftOut(column);  // zero
    }
#pragma GCC unroll 16
    for (int i = w; i < 2 * w; ++i) {
#pragma GCC unroll 16
        for (int j = i - w + 1; j < w; ++j) {
            multiplyAdd(column, x[j], y[i - j]);
            multiplyAdd(column, m[j], n[i - j]);
        }
        t[i - w] = shiftOut(column);
    }
    t[w] = shiftOut(column);
}

// The same for y = x, with each cross product x_j x_k made once and doubled:
// about three quarters of the word products of montgomeryProduct.
template <class Width>
__attribute__((noinline)) void montgomerySquare(Word* __restrict t, Word* __restrict m,
                                                const Word* __restrict x, const Word* __restrict n,
                                                Word nPrime, Width width) {
    const auto w = static_cast<int>(width);
    Column column;
#pragma GCC unroll 16
    for (int i = 0; i < w; ++i) {
        Column cross;
#pragma GCC unroll 16
        for (int j = 0; j < (i + 1) / 2; ++j) {
            multiplyAdd(cross, x[j], x[i - j]);
        }
        addTwice(column, cross);
        if (i % 2 == 0) {
            multiplyAdd(column, x[i / 2], x[i / 2]);
        }
#pragma GCC unroll 16
        for (int j = 0; j < i; ++j) {
            multiplyAdd(column, m[j], n[i - j]);
        }
        m[i] = static_cast<Word>(column.low) * nPrime;
        multiplyAdd(column, m[i], n[0]);
        (void)shiftOut(column);  // zero
    }
#pragma GCC unroll 16
    for (int i = w; i < 2 * w; ++i) {
        Column cross;
#pragma GCC unroll 16
        for (int j = i - w + 1; j < (i + 1) / 2; ++j) {
            multiplyAdd(cross, x[j], x[i - j]);
        }
        addTwice(column, cross);
        if (i % 2 == 0) {
            multiplyAdd(column, x[i / 2], x[i / 2]);
        }
#pragma GCC unroll 16
        for (int j = i - w + 1; j < w; ++j) {
            multiplyAdd(column, m[j], n[i - j]);
        }
        t[i - w] = shiftOut(column);
    }
    t[w] = shiftOut(column);
}

// The width of 1024-bit numbers, the primes of the keys, gets loops of a length
// known at compile time, which the compiler unrolls.
constexpr std::size_t kPrimeWidth = 1024 / kWordBits;
using PrimeWidth = std::integral_constant<std::size_t, kPrimeWidth>;

}  // namespace

ConstantTimeMontgomery::ConstantTimeMontgomery(Words n)
    : n_(std::move(n)), rSquared_(n_.size()), scratch_(n_.size() + 1), quotients_(n_.size()) {}

Result<ConstantTimeMontgomery> ConstantTimeMontgomery::of(const BIGNUM* n) {
    const int bits = BN_num_bits(n);
    const auto width = static_cast<std::size_t>((bits + kWordBits - 1) / kWordBits);
    ConstantTimeMontgomery arithmetic{Words(width)};
    Result<Words> words = arithmetic.wordsOf(n);
    if (!words) {
        return words.error();
    }
    arithmetic.n_ = std::move(*words);
    arithmetic.nPrime_ = Word{0} - inverseModWordBase(arithmetic.n_[0]);
    // R mod n: 2^(bits - 1) < n, doubled up to R.
    Words& x = arithmetic.rSquared_;
    x[static_cast<std::size_t>(bits - 1) / kWordBits] = Word{1} << ((bits - 1) % kWordBits);
    for (std::size_t i = width * kWordBits - static_cast<std::size_t>(bits) + 1; i > 0; --i) {
        arithmetic.add(x, x, x);
    }
    // R mod n is 1 in Montgomery form; its double is 2, and 2^(bits of R) in
    // Montgomery form is R^2 mod n. The exponent, the width in bits, is public.
    Words two(width);
    arithmetic.add(two, x, x);
    const std::size_t exponent = width * kWordBits;
    for (int i = static_cast<int>(std::bit_width(exponent)) - 1; i >= 0; --i) {
        arithmetic.square(x, x);
        if (((exponent >> i) & 1) != 0) {
            arithmetic.multiply(x, x, two);
        }
    }
    return arithmetic;
}

Result<Words> ConstantTimeMontgomery::wordsOf(const BIGNUM* x) const {
    SecretBytes octets(width() * sizeof(Word));
    if (BN_bn2lebinpad(x, octets.data(), static_cast<int>(octets.size())) < 0) {
        return Error(takeOpenSslError());
    }
    Words words(width());
    for (std::size_t i = 0; i < octets.size(); ++i) {
        words[i / sizeof(Word)] |= static_cast<Word>(octets[i]) << (8 * (i % sizeof(Word)));
    }
    return words;
}

Words ConstantTimeMontgomery::fromWord(Word w) {
    Words x{w};
    x.resize(width());
    multiply(x, x, rSquared_);
    return x;
}

Words ConstantTimeMontgomery::inverseOfWord(Word q, Word k) {
    // 1/q = (1 + k n) / q mod n, an exact quotient, below n because k < q.
    const std::size_t width = this->width();
    Words y(width + 1);
    Word carry = 1;
    for (std::size_t i = 0; i < width; ++i) {
        const Wide product = static_cast<Wide>(n_[i]) * k + carry;
        y[i] = static_cast<Word>(product);
        carry = high(product);
    }
    y[width] = carry;
    // Exact division by the odd part of q, from the bottom word up (Hensel's
    // division: each quotient word is the word times the inverse of q mod R).
    const int twos = std::countr_zero(q);
    const Word odd = q >> twos;
    const Word oddInverse = inverseModWordBase(odd);
    Word borrow = 0;
    for (Word& word : y) {
        const Wide difference = static_cast<Wide>(word) - borrow;
        const Word quotient = static_cast<Word>(difference) * oddInverse;
        borrow = high(static_cast<Wide>(quotient) * odd) + (high(difference) & 1);
        word = quotient;
    }
    // Then by 2^twos, a shift by a public count.
    Words x(width);
    for (std::size_t i = 0; i < width; ++i) {
        x[i] = (y[i] >> twos) | ((y[i + 1] << 1) << (kWordBits - 1 - twos));
    }
    multiply(x, x, rSquared_);
    return x;
}

void ConstantTimeMontgomery::multiply(Words& r, const Words& a, const Words& b) {
    if (width() == kPrimeWidth) {
        montgomeryProduct(scratch_.data(), quotients_.data(), a.data(), b.data(), n_.data(),
                          nPrime_, PrimeWidth{});
    } else {
        montgomeryProduct(scratch_.data(), quotients_.data(), a.data(), b.data(), n_.data(),
                          nPrime_, width());
    }
    reduceInto(r);
}

void ConstantTimeMontgomery::square(Words& r, const Words& a) {
    if (width() == kPrimeWidth) {
        montgomerySquare(scratch_.data(), quotients_.data(), a.data(), n_.data(), nPrime_,
                         PrimeWidth{});
    } else {
        montgomerySquare(scratch_.data(), quotients_.data(), a.data(), n_.data(), nPrime_, width());
    }
    reduceInto(r);
}

void ConstantTimeMontgomery::reduceInto(Words& r) {
    // t < 2n: t - n when that is not negative, else t.
    const std::size_t width = this->width();
    const Words& t = scratch_;
    Word borrow = 0;
    for (std::size_t j = 0; j < width; ++j) {
        const Wide difference = static_cast<Wide>(t[j]) - n_[j] - borrow;
        r[j] = static_cast<Word>(difference);
        borrow = high(difference) & 1;
    }
    const Word keep = maskOf(borrow & ~t[width] & 1);
    for (std::size_t j = 0; j < width; ++j) {
        r[j] = (r[j] & ~keep) | (t[j] & keep);
    }
}

void ConstantTimeMontgomery::subtract(Words& r, const Words& a, const Words& b) const {
    const std::size_t width = this->width();
    Word borrow = 0;
    for (std::size_t j = 0; j < width; ++j) {
        const Wide difference = static_cast<Wide>(a[j]) - b[j] - borrow;
        r[j] = static_cast<Word>(difference);
        borrow = high(difference) & 1;
    }
    // Below zero: add n back.
    const Word negative = maskOf(borrow);
    Word carry = 0;
    for (std::size_t j = 0; j < width; ++j) {
        const Wide sum = static_cast<Wide>(r[j]) + (n_[j] & negative) + carry;
        r[j] = static_cast<Word>(sum);
        carry = high(sum);
    }
}

void ConstantTimeMontgomery::add(Words& r, const Words& a, const Words& b) {
    const std::size_t width = this->width();
    Words& t = scratch_;
    Word carry = 0;
    for (std::size_t j = 0; j < width; ++j) {
        const Wide sum = static_cast<Wide>(a[j]) + b[j] + carry;
        t[j] = static_cast<Word>(sum);
        carry = high(sum);
    }
    t[width] = carry;
    reduceInto(r);
}

void ConstantTimeMontgomery::swapIf(Word mask, Words& a, Words& b) {
    mask = barrier(mask);
    for (std::size_t j = 0; j < a.size(); ++j) {
        const Word difference = (a[j] ^ b[j]) & mask;
        a[j] ^= difference;
        b[j] ^= difference;
    }
}

Word ConstantTimeMontgomery::zeroMask(const Words& a) {
    Word any = 0;
    for (const Word word : a) {
        any |= word;
    }
    // The top bit of any | -any is set exactly when any is not zero.
    return maskOf(((any | (Word{0} - any)) >> (kWordBits - 1)) ^ 1);
}

Word ConstantTimeMontgomery::equalMask(const Words& a, const Words& b) {
    Word any = 0;
    for (std::size_t j = 0; j < a.size(); ++j) {
        any |= a[j] ^ b[j];
    }
    return maskOf(((any | (Word{0} - any)) >> (kWordBits - 1)) ^ 1);
}

Word ConstantTimeMontgomery::bit(const Words& a, std::size_t i) {
    return (a[i / kWordBits] >> (i % kWordBits)) & 1;
}

}  // namespace kelvane
