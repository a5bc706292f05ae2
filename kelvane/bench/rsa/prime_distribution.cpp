// A check, run by hand, that the parallel key search draws its primes from the
// same distribution as the single-threaded one. Searching from a random start
// to the next number that survives the sieve favours primes after long gaps,
// so that p - 2 of an accepted prime has a small factor more often than for a
// prime picked uniformly; a search that let some candidates win more often
// than others (by when they were drawn or how fast they were tested) would
// show up here first.
//
//   kelvane_prime_distribution [PRIMES [WORKERS]]   (default 4000 primes, 8 workers)
//
// For each search it prints the share of primes p for which p - 2 has a prime
// factor of at most 13, the same for p + 2, and the residues of p modulo 3, 5
// and 7, then the two-proportion z statistics between the searches.
#include <openssl/bn.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "rsa/prime_generation.h"

namespace kelvane {
namespace {

struct Tally {
    long primes = 0;
    long minusTwoSmallFactor = 0;
    long plusTwoSmallFactor = 0;
    std::array<std::array<long, 7>, 3> residues{};  // modulo 3, 5, 7

    void add(const BIGNUM* p) {
        ++primes;
        bool minus = false, plus = false;
        for (BN_ULONG q : {3ul, 5ul, 7ul, 11ul, 13ul}) {
            const BN_ULONG r = BN_mod_word(p, q);
            minus = minus || r == 2 % q;
            plus = plus || r == q - 2;
        }
        minusTwoSmallFactor += minus ? 1 : 0;
        plusTwoSmallFactor += plus ? 1 : 0;
        const BN_ULONG moduli[] = {3ul, 5ul, 7ul};
        for (std::size_t i = 0; i < 3; ++i) {
            ++residues[i][BN_mod_word(p, moduli[i])];
        }
    }

    void print(const char* name) const {
        std::printf("%-10s %6ld primes  p-2 with a factor <= 13: %.4f  p+2: %.4f\n", name, primes,
                    share(minusTwoSmallFactor), share(plusTwoSmallFactor));
        const int moduli[] = {3, 5, 7};
        for (std::size_t i = 0; i < 3; ++i) {
            std::printf("%-10s p mod %d:", "", moduli[i]);
            for (int r = 1; r < moduli[i]; ++r) {
                std::printf(" %.4f", share(residues[i][static_cast<std::size_t>(r)]));
            }
            std::printf("\n");
        }
    }
    double share(long count) const {
        return static_cast<double>(count) / static_cast<double>(primes);
    }
};

double zStatistic(long a, long n, long b, long m) {
    const double p1 = static_cast<double>(a) / static_cast<double>(n);
    const double p2 = static_cast<double>(b) / static_cast<double>(m);
    const double pooled = static_cast<double>(a + b) / static_cast<double>(n + m);
    const double error = std::sqrt(pooled * (1 - pooled) *
                                   (1.0 / static_cast<double>(n) + 1.0 / static_cast<double>(m)));
    return (p1 - p2) / error;
}

int run(long count, unsigned workers) {
    Tally sequential, parallel;
    BnCtxPtr ctx(BN_CTX_secure_new());
    for (long i = 0; i < count; ++i) {
        Result<BnPtr> prime = generatePrime(1024, ctx.get());
        if (!prime) {
            std::fprintf(stderr, "generatePrime: %s\n", prime.error().text().c_str());
            return 1;
        }
        sequential.add(prime->get());
    }
    constexpr std::size_t kKeysPerSearch = 50;
    while (parallel.primes < count) {
        KeyPairSearch search(kKeysPerSearch, workers);
        search.start();
        for (std::size_t key = 0; key < kKeysPerSearch && parallel.primes < count; ++key) {
            Result<KeyPair> pair = search.take(key);
            if (!pair) {
                std::fprintf(stderr, "KeyPairSearch: %s\n", pair.error().text().c_str());
                return 1;
            }
            parallel.add(pair->p.get());
            parallel.add(pair->q.get());
        }
    }
    sequential.print("sequential");
    parallel.print("parallel");
    std::printf("z (p-2), sequential against parallel: %+.2f\n",
                zStatistic(sequential.minusTwoSmallFactor, sequential.primes,
                           parallel.minusTwoSmallFactor, parallel.primes));
    std::printf("z (p+2), sequential against parallel: %+.2f\n",
                zStatistic(sequential.plusTwoSmallFactor, sequential.primes,
                           parallel.plusTwoSmallFactor, parallel.primes));
    // For a prime drawn uniformly, p - 2 has no factor <= 13 with probability
    // (1/2)(3/4)(5/6)(9/10)(11/12).
    std::printf("uniform primes would give %.4f for both\n",
                1 - 0.5 * 0.75 * (5.0 / 6) * 0.9 * (11.0 / 12));
    return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 4000;
    const unsigned workers = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 8;
    if (count < 1 || workers < 1) {
        std::fprintf(stderr, "usage: kelvane_prime_distribution [PRIMES [WORKERS]]\n");
        return 2;
    }
    return kelvane::run(count, workers);
}
