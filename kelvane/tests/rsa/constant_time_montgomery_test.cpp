/*
 * Checks ConstantTimeMontgomery in two ways: its results against OpenSSL's, and its freedom from
 * branches and addresses that depend on the values. The comparison draws odd moduli from a fixed
 * seed, runs each operation on edge and random residues, and turns the words back into a BIGNUM to
 * compare. The second check needs Valgrind, so the test starts its own executable again under
 * memcheck, and that child runs a ladder-like sequence on words marked undefined. A control run
 * with one deliberate branch on such a word must be reported, or a clean plain run would prove
 * nothing.
 */
#include "rsa/constant_time_montgomery.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <unistd.h>
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// Tells only that the header was there at build time; whether the valgrind program can be run is
// found out by the test itself.
#define KELVANE_MEMCHECK 1
#endif

#include <cstddef>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "ci.h"
#include "process.h"

namespace kelvane {
namespace {

using Words = ConstantTimeMontgomery::Words;
using Word = ConstantTimeMontgomery::Word;

// Words are least significant first, so the loop starts at the highest index and shifts what it
// has up by one word before adding the next.
BnPtr numberOf(const Words& words) {
    BnPtr n(BN_new());
    for (std::size_t i = words.size(); i-- > 0;) {
        BN_lshift(n.get(), n.get(), 8 * sizeof(Word));
        BN_add_word(n.get(), static_cast<BN_ULONG>(words[i]));
    }
    return n;
}

// The text is OpenSSL's allocation, so it is copied into the string and then released with
// OPENSSL_free; a failed conversion gives "?".
std::string hex(const BIGNUM* n) {
    char* text = BN_bn2hex(n);
    std::string result = text != nullptr ? text : "?";
    OPENSSL_free(text);
    return result;
}

// An odd modulus of the given length, drawn from the generator, with its top
// bit set.
BnPtr oddModulus(int bits, std::mt19937_64& draw) {
    BnPtr n(BN_new());
    BN_set_bit(n.get(), bits - 1);
    for (int i = 0; i < bits - 1; ++i) {
        if ((draw() & 1) != 0) {
            BN_set_bit(n.get(), i);
        }
    }
    // Set after the draws, whatever bit 0 drew, because Montgomery reduction needs an odd modulus.
    // With bits = 2 the result is therefore 3 every time.
    BN_set_bit(n.get(), 0);
    return n;
}

// The arithmetic against OpenSSL's on moduli of many lengths, with residues
// drawn below n and the edges 0, 1 and n - 1, where a carry or a borrow runs
// through every word and the final subtraction of n is decided.
TEST(ConstantTimeMontgomery, AgreesWithOpenSslModularArithmetic) {
    BnCtxPtr ctx(BN_CTX_new());
    std::mt19937_64 draw(28);
    // Lengths such as 63, 64 and 65 lie on both sides of a 64-bit word boundary, where the width
    // changes or the top word is completely filled.
    for (int bits : {2, 3, 7, 63, 64, 65, 127, 128, 129, 512, 1023, 1024, 1025, 1300}) {
        for (int modulusDraw = 0; modulusDraw < 4; ++modulusDraw) {
            BnPtr n = oddModulus(bits, draw);  // 3 or more
            Result<ConstantTimeMontgomery> made = ConstantTimeMontgomery::of(n.get());
            ASSERT_TRUE(made) << made.error().text();
            ConstantTimeMontgomery& arithmetic = *made;
            SCOPED_TRACE("n = " + hex(n.get()));
            // The Montgomery comparisons hold only if both sides use the same R, so the width in
            // words must match the one OpenSSL chooses for n.
            BnMontCtxPtr mont(BN_MONT_CTX_new());
            ASSERT_EQ(BN_MONT_CTX_set(mont.get(), n.get(), ctx.get()), 1);

            std::vector<BnPtr> values;
            values.emplace_back(BN_new());                // 0
            values.emplace_back(BN_dup(BN_value_one()));  // 1
            values.emplace_back(BN_dup(n.get()));
            BN_sub_word(values.back().get(), 1);  // n - 1
            for (int i = 0; i < 6; ++i) {
                values.emplace_back(BN_new());
                // These come from OpenSSL's own generator, not from the seeded one, so they differ
                // between runs; the failure messages print the operands for that reason.
                BN_rand_range(values.back().get(), n.get());
            }
            for (const BnPtr& a : values) {
                Result<Words> aWords = arithmetic.wordsOf(a.get());
                ASSERT_TRUE(aWords);
                ASSERT_EQ(aWords->size(), arithmetic.width());
                EXPECT_EQ(BN_cmp(numberOf(*aWords).get(), a.get()), 0);
                {
                    BnPtr expected(BN_new());
                    Words r(arithmetic.width());
                    arithmetic.square(r, *aWords);
                    // Both sides compute a * a / R mod n, so no conversion out of Montgomery form
                    // is needed.
                    ASSERT_EQ(BN_mod_mul_montgomery(expected.get(), a.get(), a.get(), mont.get(),
                                                    ctx.get()),
                              1);
                    EXPECT_EQ(BN_cmp(numberOf(r).get(), expected.get()), 0) << hex(a.get()) << "^2";
                    // The result may overwrite the operand: the ladder sequence further down
                    // squares b into itself, so an early write to the output must not disturb
                    // words still to be read.
                    Words inPlace = *aWords;
                    arithmetic.square(inPlace, inPlace);
                    EXPECT_EQ(inPlace, r);
                }
                for (const BnPtr& b : values) {
                    Result<Words> bWords = arithmetic.wordsOf(b.get());
                    ASSERT_TRUE(bWords);
                    BnPtr expected(BN_new());
                    Words r(arithmetic.width());

                    // multiply gives a * b / R mod n. The expected value takes another route:
                    // BN_from_montgomery divides a by R, then an ordinary modular product brings
                    // in b. For n = 7 and R = 2^64, R is 2 mod 7 and 1/R is 4; a = 3 and b = 5
                    // give 3 * 4 = 5, then 5 * 5 = 4 mod 7.
                    arithmetic.multiply(r, *aWords, *bWords);
                    ASSERT_EQ(BN_from_montgomery(expected.get(), a.get(), mont.get(), ctx.get()),
                              1);
                    ASSERT_EQ(
                        BN_mod_mul(expected.get(), expected.get(), b.get(), n.get(), ctx.get()), 1);
                    EXPECT_EQ(BN_cmp(numberOf(r).get(), expected.get()), 0)
                        << hex(a.get()) << " * " << hex(b.get());

                    // Sums and differences carry no factor R, so plain residues are compared. With
                    // a 64-bit n, (n - 1) + (n - 1) no longer fits in one word and the carry out
                    // of it counts.
                    arithmetic.add(r, *aWords, *bWords);
                    ASSERT_EQ(BN_mod_add(expected.get(), a.get(), b.get(), n.get(), ctx.get()), 1);
                    EXPECT_EQ(BN_cmp(numberOf(r).get(), expected.get()), 0)
                        << hex(a.get()) << " + " << hex(b.get());

                    arithmetic.subtract(r, *aWords, *bWords);
                    ASSERT_EQ(BN_mod_sub(expected.get(), a.get(), b.get(), n.get(), ctx.get()), 1);
                    EXPECT_EQ(BN_cmp(numberOf(r).get(), expected.get()), 0)
                        << hex(a.get()) << " - " << hex(b.get());

                    // Decided by value and not by position in the list, since random residues can
                    // repeat: for n = 3 there are nine entries and only three residues.
                    const bool equal = BN_cmp(a.get(), b.get()) == 0;
                    EXPECT_EQ(ConstantTimeMontgomery::equalMask(*aWords, *bWords),
                              equal ? ~Word{0} : Word{0});
                }
                EXPECT_EQ(ConstantTimeMontgomery::zeroMask(*aWords),
                          BN_is_zero(a.get()) ? ~Word{0} : Word{0});
            }

            // Words in Montgomery form: w R mod n, and 1/q R mod n.
            for (Word w : {Word{0}, Word{1}, Word{2}}) {
                // n is at least 3, so 0, 1 and 2 are already reduced, as the conversion to
                // Montgomery form expects.
                BnPtr expected(BN_new());
                BN_set_word(expected.get(), static_cast<BN_ULONG>(w));
                ASSERT_EQ(BN_to_montgomery(expected.get(), expected.get(), mont.get(), ctx.get()),
                          1);
                EXPECT_EQ(BN_cmp(numberOf(arithmetic.fromWord(w)).get(), expected.get()), 0) << w;
            }
            for (Word q : {Word{2}, Word{3}, Word{4}, Word{6}, Word{12}, Word{40}, Word{1000001}}) {
                BnPtr qNumber(BN_new());
                BN_set_word(qNumber.get(), static_cast<BN_ULONG>(q));
                BnPtr expected(BN_mod_inverse(nullptr, qNumber.get(), n.get(), ctx.get()));
                if (!expected) {
                    // A missing inverse leaves an entry in OpenSSL's error queue, which is dropped
                    // so that it does not linger into later calls.
                    ERR_clear_error();
                    continue;  // q shares a factor with n
                }
                const BN_ULONG nModQ = BN_mod_word(n.get(), static_cast<BN_ULONG>(q));
                // This k makes n * k + 1 divisible by q, and the quotient is 1/q mod n. For n = 7
                // and q = 3, k = 2 and 15 / 3 = 5, where 5 * 3 = 1 mod 7. The search ends below q
                // only because q and n share no factor, so it has to follow the check above.
                Word k = 0;  // -1/n mod q, by search
                while ((static_cast<Word>(nModQ) * k + 1) % q != 0) {
                    ++k;
                }
                ASSERT_EQ(BN_to_montgomery(expected.get(), expected.get(), mont.get(), ctx.get()),
                          1);
                EXPECT_EQ(BN_cmp(numberOf(arithmetic.inverseOfWord(q, k)).get(), expected.get()), 0)
                    << "1/" << q;
            }
        }
    }
}

TEST(ConstantTimeMontgomery, SwapsByMask) {
    const Words a{1, 2, 3};
    const Words b{7, 8, 9};
    Words x = a;
    Words y = b;
    ConstantTimeMontgomery::swapIf(0, x, y);
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, b);
    // A full mask exchanges every word, while the zero mask before it had to leave both operands
    // as they were.
    ConstantTimeMontgomery::swapIf(~Word{0}, x, y);
    EXPECT_EQ(x, b);
    EXPECT_EQ(y, a);
}

#if defined(KELVANE_MEMCHECK) && !defined(KELVANE_SANITIZED)
// Under Valgrind's memcheck, values marked undefined stand for secrets: a
// branch taken, or an address formed, on anything computed from them is
// reported. The operations of the ladder run on such values; with
// KELVANE_BRANCH_ON_SECRET set, one branch on a secret is added, which memcheck
// must see, so that the check is known to work. It runs at the width of the
// keys' primes, whose loops are unrolled, and at another.
void runOnUndefinedValues(int bits) {
    std::mt19937_64 draw(static_cast<std::mt19937_64::result_type>(bits));
    BnPtr n = oddModulus(bits, draw);
    Result<ConstantTimeMontgomery> made = ConstantTimeMontgomery::of(n.get());
    ASSERT_TRUE(made);
    ConstantTimeMontgomery& arithmetic = *made;
    BnPtr x(BN_new());
    BnPtr y(BN_new());
    ASSERT_EQ(BN_rand_range(x.get(), n.get()), 1);
    ASSERT_EQ(BN_rand_range(y.get(), n.get()), 1);
    Words a = *arithmetic.wordsOf(x.get());
    Words b = *arithmetic.wordsOf(y.get());
    Words c = arithmetic.inverseOfWord(3, 1);
    Words r(arithmetic.width());
    for (Words* secret : {&a, &b, &c}) {
        // Only memcheck's record of the words changes, not their contents, so the arithmetic still
        // runs on real residues. It comes after the conversions from BIGNUM, which are thus not
        // under test, and n itself stays defined.
        VALGRIND_MAKE_MEM_UNDEFINED(secret->data(), secret->size() * sizeof(Word));
    }
    Word seen = 0;
    for (std::size_t bit = 0; bit < 64; ++bit) {
        // Zero minus the bit turns 1 into all ones and 0 into 0, which yields the swap mask
        // without a branch.
        const Word mask = Word{0} - ConstantTimeMontgomery::bit(a, bit);
        arithmetic.multiply(r, a, b);
        arithmetic.subtract(r, r, c);
        ConstantTimeMontgomery::swapIf(mask, b, r);
        arithmetic.square(b, b);
        arithmetic.add(b, b, r);
        arithmetic.multiply(c, c, b);
        // The masks are gathered with OR and not tested here, since a test would itself be a
        // branch on undefined data.
        seen |= ConstantTimeMontgomery::zeroMask(b) | ConstantTimeMontgomery::equalMask(b, r);
    }
    // The environment is looked at first: without the variable, the short circuit keeps b[0] from
    // being tested at all.
    if (std::getenv("KELVANE_BRANCH_ON_SECRET") != nullptr && (b[0] & 1) != 0) {
        seen ^= 1;
    }
    // Declassified only now, to be read.
    VALGRIND_MAKE_MEM_DEFINED(&seen, sizeof seen);
    // Each mask is zero or all ones and the control branch flips only bit 0, so bit 60 can never
    // be set alone; the comparison serves to use the result.
    EXPECT_NE(seen, Word{1} << 60);
}

#endif

TEST(ConstantTimeMontgomery, NoBranchOrAddressDependsOnTheValues) {
#if !defined(KELVANE_MEMCHECK)
    SKIP_OR_FAIL_IN_CI("built without valgrind's headers (valgrind/memcheck.h)");
#elif defined(KELVANE_SANITIZED)
    GTEST_SKIP() << "Valgrind cannot run a sanitized build";
#else
    // Stands before any launch, so that the child under Valgrind does the work and returns instead
    // of starting another child.
    if (RUNNING_ON_VALGRIND) {
        for (int bits : {1024, 1300}) {
            runOnUndefinedValues(bits);
        }
        return;
    }
    if (test::runProcess({"valgrind", "--version"}).status != 0) {
        SKIP_OR_FAIL_IN_CI("needs valgrind");
    }
    // readlink writes no terminating zero; the zeroed buffer with one byte held back supplies it.
    // The link is resolved here because in another process it would name that process's program.
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const auto underMemcheck = [&](bool branchOnSecret) {
        test::ProcessOptions options;
        if (branchOnSecret) {
            options.environment["KELVANE_BRANCH_ON_SECRET"] = "1";
        }
        // Exit code 99 sets a memcheck report apart from an ordinary test failure, and the filter
        // keeps the child to this one test.
        return test::runProcess({"valgrind", "--tool=memcheck", "--error-exitcode=99", "-q", self,
                                 "--gtest_filter=ConstantTimeMontgomery."
                                 "NoBranchOrAddressDependsOnTheValues"},
                                options);
    };
    const test::ProcessResult plain = underMemcheck(false);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    const test::ProcessResult control = underMemcheck(true);
    EXPECT_EQ(control.status, 99) << control.out << control.err;
    // The message shows that the report is about a conditional jump or move, the kind of error the
    // added branch must cause, and not some other memcheck error.
    EXPECT_NE(control.err.find("depends on uninitialised value"), std::string::npos) << control.err;
#endif
}

}  // namespace
}  // namespace kelvane
