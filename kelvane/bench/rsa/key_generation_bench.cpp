// RSA-2048 key generation against OpenSSL's own, the search of a run's two
// keys on worker threads, and the parts key generation is made of:
// the acceptance test on a known 1024-bit prime (the floor every accepted prime
// pays), each half of Baillie-PSW, and prime generation with sieves of
// several sizes.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "rsa/primality.h"
#include "rsa/prime_generation.h"
#include "rsa/prime_sieve.h"

namespace kelvane {
namespace {

// The 1024-bit MODP prime of RFC 2409 (Oakley group 2): a known prime with its
// two top bits set, like the primes of a 2048-bit key.
BnPtr knownPrime() {
    return BnPtr(BN_get_rfc2409_prime_1024(nullptr));
}

void BM_GenerateKeyPair(benchmark::State& state) {
    for (auto _ : state) {
        Result<KeyPair> key = generateKeyPair();
        if (!key) {
            state.SkipWithError(key.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(key->n.get());
    }
}
BENCHMARK(BM_GenerateKeyPair)->Unit(benchmark::kMillisecond);

// The two keys of a run searched together by state.range(0) workers (0: one
// after the other on this thread), from the start of the search until both
// are taken.
//
// The cap kMaxKeySearchWorkers = 6, with the CA key's jobs served first, was
// chosen from whole runs on 15 shared CPUs, alternating with the binary of the
// version before the CA key came first (6 workers shared alike by the four
// jobs, the C++ runtime shared), whose time and CPU time are the 1.00 here.
// On a quiet machine, 300 runs each: 6 workers shared alike 0.81 with the
// runtime linked in; with the CA first, 8 workers 0.78 for 1.04 of the CPU
// time, 9 workers 0.76 for 1.10, 10 workers 0.78 for 1.14, 12 workers 0.81 for
// 1.26. At 8 workers a run's CPU time was already 1.48 times that of a run on
// one CPU. On a busy machine (the same binaries' runs taking half as long again),
// 300 runs each: 6 workers 0.79 for 0.93 of the CPU time, 7 workers 0.81 for
// 0.98, 8 workers 0.84 for 1.06, and against a run on one CPU 1.39, 1.47 and
// 1.60 times its CPU time. A run's CPU time is to stay within 1.5 times that of
// a run on one thread, and 6 workers are the fastest where the machine is busy.
//
// Once a worker whose job's rounds are all running waits for their verdicts
// instead of drawing (a candidate that passed the screen nearly always wins,
// so such a draw was nearly always lost), whole runs on all 15 CPUs against
// 49c45b2, alternating, 300 runs each: 6 workers 0.78 and 8 workers 0.74 of
// its time on a quiet machine (0.83 and 0.76 in another invocation), for 0.94
// and 1.00 of its CPU time; with 6
// CPUs kept busy by other processes (200 runs each), 0.85 and 0.80. 10
// workers: 0.98 of the time of 8 [0.93, 1.01], for 1.04 of the CPU time. A run
// with 8 workers took 1.34 times the CPU time of a run on one CPU, so the cap
// is now 8.
void BM_KeyPairSearchOfTwoKeys(benchmark::State& state) {
    for (auto _ : state) {
        KeyPairSearch search(2, static_cast<unsigned>(state.range(0)));
        search.start();
        for (std::size_t key : {0u, 1u}) {
            Result<KeyPair> pair = search.take(key);
            if (!pair) {
                state.SkipWithError(pair.error().text().c_str());
                return;
            }
            benchmark::DoNotOptimize(pair->n.get());
        }
    }
}
BENCHMARK(BM_KeyPairSearchOfTwoKeys)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->DenseRange(0, 15);

void BM_OpenSslRsa2048Keygen(benchmark::State& state) {
    for (auto _ : state) {
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &key) != 1) {
            state.SkipWithError("EVP_PKEY_keygen failed");
            return;
        }
        EvpPkeyPtr owned(key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OpenSslRsa2048Keygen)->Unit(benchmark::kMillisecond);

void BM_AcceptKnownPrime1024(benchmark::State& state) {
    BnPtr prime = knownPrime();
    BnCtxPtr ctx(BN_CTX_new());
    for (auto _ : state) {
        Result<Primality> screened = millerRabinBase2(prime.get(), ctx.get());
        Result<Primality> accepted =
            completesProbablePrimeTest(prime.get(), kRandomMillerRabinRounds, ctx.get());
        if (!screened || !accepted || *screened != Primality::probablePrime ||
            *accepted != Primality::probablePrime) {
            state.SkipWithError("the known prime was not accepted");
            return;
        }
    }
}
BENCHMARK(BM_AcceptKnownPrime1024)->Unit(benchmark::kMillisecond);

void BM_MillerRabinBase2(benchmark::State& state) {
    BnPtr prime = knownPrime();
    BnCtxPtr ctx(BN_CTX_new());
    for (auto _ : state) {
        Result<Primality> verdict = millerRabinBase2(prime.get(), ctx.get());
        benchmark::DoNotOptimize(verdict);
    }
}
BENCHMARK(BM_MillerRabinBase2)->Unit(benchmark::kMicrosecond);

void BM_StrongLucas(benchmark::State& state) {
    BnPtr prime = knownPrime();
    BnCtxPtr ctx(BN_CTX_new());
    for (auto _ : state) {
        Result<Primality> verdict = strongLucas(prime.get(), ctx.get());
        benchmark::DoNotOptimize(verdict);
    }
}
BENCHMARK(BM_StrongLucas)->Unit(benchmark::kMicrosecond);

// One 1024-bit prime with a sieve of state.range(0) odd primes.
void BM_GeneratePrime1024(benchmark::State& state) {
    const SmallPrimeSieve sieve(static_cast<std::size_t>(state.range(0)));
    BnCtxPtr ctx(BN_CTX_secure_new());
    for (auto _ : state) {
        Result<BnPtr> prime = generatePrime(1024, ctx.get(), sieve);
        if (!prime) {
            state.SkipWithError(prime.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(prime->get());
    }
}
BENCHMARK(BM_GeneratePrime1024)
    ->Unit(benchmark::kMillisecond)
    ->RangeMultiplier(2)
    ->Range(16, 16384);

// The sieve's own cost per draw: residues and the search for a survivor.
void BM_SieveSurvivor(benchmark::State& state) {
    const SmallPrimeSieve sieve(static_cast<std::size_t>(state.range(0)));
    BnPtr start = knownPrime();
    BN_add_word(start.get(), 2);
    for (auto _ : state) {
        Result<std::optional<std::uint32_t>> offset = sieve.survivorOffset(start.get());
        benchmark::DoNotOptimize(offset);
    }
}
BENCHMARK(BM_SieveSurvivor)->Unit(benchmark::kMicrosecond)->RangeMultiplier(4)->Range(16, 16384);

// One Miller-Rabin exponentiation, a^((n-1)/2) mod n, by each of OpenSSL's
// modular exponentiations, on the known prime.
enum class ModExp { windowed, word, constTime, constTimePair };

void BM_ModExp1024(benchmark::State& state, ModExp kind) {
    BnPtr n = knownPrime();
    BnCtxPtr ctx(BN_CTX_new());
    BnMontCtxPtr mont(BN_MONT_CTX_new());
    BN_MONT_CTX_set(mont.get(), n.get(), ctx.get());
    BnPtr d(BN_dup(n.get())), a(BN_dup(n.get())), x(BN_new()), y(BN_new());
    BN_sub_word(d.get(), 1);
    BN_rshift1(d.get(), d.get());
    BN_sub_word(a.get(), 2);  // -2, a full-width base
    for (auto _ : state) {
        int ok = 0;
        switch (kind) {
            case ModExp::windowed:
                ok = BN_mod_exp_mont(x.get(), a.get(), d.get(), n.get(), ctx.get(), mont.get());
                break;
            case ModExp::word:
                ok = BN_mod_exp_mont_word(x.get(), 2, d.get(), n.get(), ctx.get(), mont.get());
                break;
            case ModExp::constTime:
                ok = BN_mod_exp_mont_consttime(x.get(), a.get(), d.get(), n.get(), ctx.get(),
                                               mont.get());
                break;
            case ModExp::constTimePair:
                ok = BN_mod_exp_mont_consttime_x2(x.get(), a.get(), d.get(), n.get(), mont.get(),
                                                  y.get(), a.get(), d.get(), n.get(), mont.get(),
                                                  ctx.get());
                break;
        }
        if (ok != 1) {
            state.SkipWithError("modular exponentiation failed");
            return;
        }
    }
}
BENCHMARK_CAPTURE(BM_ModExp1024, windowed, ModExp::windowed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModExp1024, word, ModExp::word)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModExp1024, constTime, ModExp::constTime)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModExp1024, constTimePair, ModExp::constTimePair)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvane
