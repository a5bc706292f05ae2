// Several RSA key pairs searched at once on worker threads, so that a run's
// keys take a fraction of the time they take one after the other.
//
// Each key has two jobs, the search for p and the search for q. Keys are taken
// in order, and each is needed some time after the one before it, so a free
// worker joins the unfinished job whose key needs it most: the one with the
// fewest workers, where the workers of key k count k + 1 times (with one
// worker counted beforehand), the earlier key on a tie. Of the 8 workers of a
// run, the CA key's p and q get 3 each (2 each started first), and the server
// key's 1 each; when a job of the CA key ends, its workers join the CA key's
// other job before the server key's.
// Each worker of a job draws its own independent candidates from its own
// ScreenedDraws, as generatePrime does; a candidate that passes the screen is
// handed to the job, whose workers share its acceptance rounds; once every
// round is running, the job's other workers wait for the verdicts rather than
// draw, since such a candidate nearly always wins. The job's
// prime is the one its EarliestAccepted gives out: the first candidate, in the
// order they passed the screen, that its rounds accept (so that the time the
// rounds take never decides). p and q go to their slots whatever order they
// are found in. A key is completed by keyPairFromPrimes, and both its primes
// are searched again when that refuses them. Candidates that lose are wiped
// with their numbers.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/key_pair.h"

namespace kelvane {

// Since a worker waits for the verdicts of its job's candidate instead of
// drawing while they run, 8 workers take no more CPU time than 6 did before,
// and are faster than 6 on a quiet and on a busy machine alike; 10 gained no
// more (the measurements are noted beside BM_KeyPairSearchOfTwoKeys in
// bench/rsa/key_generation_bench.cpp). More threads than CPUs only cost time.
inline constexpr unsigned kMaxKeySearchWorkers = 8;

// The workers for this process: as many as the CPUs its affinity mask allows,
// at most kMaxKeySearchWorkers, and none when it allows only one.
unsigned keySearchWorkerCount();

// What completes a key from its two primes: keyPairFromPrimes, or a stand-in
// in tests.
using KeyPairFinisher = Result<std::optional<KeyPair>> (*)(BnPtr p, BnPtr q, BN_CTX* ctx);

class KeyPairSearch {
  public:
    // keyCount keys, searched by workerCount threads once start() is called.
    // With no workers, nothing is searched ahead: take() generates the key on
    // the caller's thread with generateKeyPair().
    KeyPairSearch(std::size_t keyCount, unsigned workerCount,
                  KeyPairFinisher finish = keyPairFromPrimes);
    // Stops the search and joins the workers.
    ~KeyPairSearch();
    KeyPairSearch(const KeyPairSearch&) = delete;
    KeyPairSearch& operator=(const KeyPairSearch&) = delete;

    // Starts the workers; a second call does nothing.
    void start();

    // Ends the search for a run that is about to end: the workers stop after
    // the step they are in, and a take() that waits, or comes later, gives
    // "key search: stopped" for a key that is not ready.
    void stop();

    // Key number key (from 0), once it is complete, or the first error its
    // search met. Starts the workers if start() has not. A key is taken once;
    // taking it again is an error.
    Result<KeyPair> take(std::size_t key);

    unsigned workerCount() const { return workerCount_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    unsigned workerCount_;
    // Joined by the destructor, before state_ goes. (std::thread rather than
    // std::jthread: libc++ 14 has neither std::jthread nor std::stop_token.)
    std::vector<std::thread> workers_;
};

}  // namespace kelvane
