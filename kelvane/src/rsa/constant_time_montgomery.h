// Arithmetic modulo an odd n > 2 on a fixed number of machine words, in
// Montgomery form (x R mod n, with R = 2^(bits of a word * width)), for work on
// numbers that may become secret primes. Every operation does the same work
// and reads and writes the same words whatever the values: its time and
// memory accesses depend only on the width, that is on the length of n. There
// is no branch, table lookup or early exit on a value, and no number is
// trimmed to its top word. OpenSSL serves only to bring n and other numbers in.
//
// A residue is a vector of width words, least significant first, below n.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace kelvane {

class ConstantTimeMontgomery {
  public:
#if defined(__SIZEOF_INT128__)
    using Word = std::uint64_t;
#else
    using Word = std::uint32_t;
#endif
    using Words = std::vector<Word, WipingAllocator<Word>>;

    // The arithmetic modulo n, an odd number > 2.
    static Result<ConstantTimeMontgomery> of(const BIGNUM* n);

    std::size_t width() const {
        return n_.size();
    }

    // x < 2^(bits of a word * width) as width words.
    Result<Words> wordsOf(const BIGNUM* x) const;
    // The Montgomery form of a word w < n.
    Words fromWord(Word w);
    // The Montgomery form of 1/q mod n, for a word 1 < q < n prime to n,
    // given k = -1/n mod q.
    Words inverseOfWord(Word q, Word k);

    // r = a b / R mod n. r may be a or b.
    void multiply(Words& r, const Words& a, const Words& b);
    // r = a a / R mod n, as multiply(r, a, a) with fewer word products. r may
    // be a.
    void square(Words& r, const Words& a);
    // r = a - b mod n. r may be a or b.
    void subtract(Words& r, const Words& a, const Words& b) const;
    // r = a + b mod n. r may be a or b.
    void add(Words& r, const Words& a, const Words& b);

    // Swaps a and b when mask is all ones, leaves them when it is zero.
    static void swapIf(Word mask, Words& a, Words& b);
    // All ones when a is zero, else zero.
    static Word zeroMask(const Words& a);
    // All ones when a = b, else zero.
    static Word equalMask(const Words& a, const Words& b);
    // Bit i of the words, as 0 or 1 (i is public: the words are read alike).
    static Word bit(const Words& a, std::size_t i);

  private:
    explicit ConstantTimeMontgomery(Words n);

    // r = t or t - n for the t < 2n in the width + 1 words of scratch_,
    // whichever is below n: the end of multiply, square and add.
    void reduceInto(Words& r);

    Words n_;
    Word nPrime_ = 0;  // -1/n mod 2^(bits of a word)
    Words rSquared_;   // R^2 mod n, to bring numbers into Montgomery form
    Words scratch_;    // the product of multiply and square, wiped with the rest
    Words quotients_;  // their quotient words, as secret as the product
};

}  // namespace kelvane
