#include "rsa/key_pair_search.h"

#include <sched.h>

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/key_pair.h"
#include "rsa/primality.h"
#include "rsa/prime_generation.h"
#include "rsa/prime_sieve.h"

namespace kelvane {
namespace {

constexpr int kPrimeBits = kModulusBits / 2;

// A candidate that has passed the screen, under its acceptance rounds. n and
// rounds are not changed once the candidate is handed to its job, so the
// job's workers read them without the lock; the counters are the lock's.
struct Candidate {
    BnPtr n;
    std::optional<AcceptanceRounds> rounds;
    int nextRound = 0;
    int roundsPassed = 0;
    bool accepted = false;  // every round passed
    bool rejected = false;  // a round failed
};

struct Job {
    std::size_t key = 0;
    std::size_t slot = 0;  // 0 for p, 1 for q
    unsigned workers = 0;
    bool done = true;
    // Candidates under their acceptance rounds, the earliest first.
    std::deque<std::shared_ptr<Candidate>> pending;
};

enum class Phase {
    searching,  // its jobs are running
    finishing,  // both primes are found and a worker completes the pair
    ready,
    failed,
    taken,
};

struct Key {
    Phase phase = Phase::searching;
    std::array<BnPtr, 2> primes;
    std::optional<KeyPair> pair;
    std::optional<Error> error;
};

BnPtr newSecretBn() {
    return BnPtr(BN_secure_new());
}

// What each worker keeps from job to job: its BN_CTX, its draws and the two
// numbers it draws into.
struct WorkerState {
    BnCtxPtr ctx{BN_CTX_secure_new()};
    CandidateDraws draws{kPrimeBits, SmallPrimeSieve::standard()};
    std::array<BnPtr, 2> drawn{newSecretBn(), newSecretBn()};
};

}  // namespace

struct KeyPairSearch::State {
    State(std::size_t keyCount, KeyPairFinisher finisher)
        : finish(finisher), keys(keyCount), jobs(2 * keyCount) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            jobs[i].key = i / 2;
            jobs[i].slot = i % 2;
            jobs[i].done = false;
        }
    }

    const KeyPairFinisher finish;
    std::mutex mutex;
    // Told of every change a waiting worker or taker may be waiting for.
    std::condition_variable changed;
    bool stopping = false;  // set once, by ~KeyPairSearch
    std::vector<Key> keys;
    std::vector<Job> jobs;  // p of key k at 2k, q at 2k + 1

    // The unfinished job with the fewest workers, the earliest on a tie.
    Job* pickJob() {
        Job* best = nullptr;
        for (Job& job : jobs) {
            if (!job.done && (best == nullptr || job.workers < best->workers)) {
                best = &job;
            }
        }
        return best;
    }

    bool allSettled() const {
        return std::none_of(keys.begin(), keys.end(), [](const Key& key) {
            return key.phase == Phase::searching || key.phase == Phase::finishing;
        });
    }

    void endJob(Job& job) {
        job.done = true;
        job.pending.clear();
    }

    void fail(std::size_t k, const Error& error) {
        Key& key = keys[k];
        if (key.phase != Phase::searching && key.phase != Phase::finishing) {
            return;
        }
        key.phase = Phase::failed;
        key.error = error;
        key.primes = {};
        endJob(jobs[2 * k]);
        endJob(jobs[2 * k + 1]);
        changed.notify_all();
    }

    // The next acceptance round of the job to run, if one is waiting.
    std::pair<std::shared_ptr<Candidate>, int> nextRound(Job& job) {
        for (const std::shared_ptr<Candidate>& candidate : job.pending) {
            if (!candidate->rejected && candidate->nextRound < candidate->rounds->count()) {
                return {candidate, candidate->nextRound++};
            }
        }
        return {nullptr, 0};
    }

    // Records one passed or failed round, lock held. The job's prime is the
    // earliest candidate (in the order they passed the screen) whose rounds
    // all pass: a later one that is accepted first waits for those before it,
    // so that how long a candidate's rounds take never decides which wins.
    void recordRound(Job& job, Candidate& candidate, Primality verdict,
                     std::unique_lock<std::mutex>& lock, BN_CTX* ctx) {
        if (job.done || candidate.rejected) {
            return;
        }
        if (verdict == Primality::composite) {
            candidate.rejected = true;
            std::erase_if(job.pending, [&](const auto& c) { return c.get() == &candidate; });
        } else if (++candidate.roundsPassed == candidate.rounds->count()) {
            candidate.accepted = true;
        } else {
            return;
        }
        if (job.pending.empty() || !job.pending.front()->accepted) {
            return;
        }
        // Every round of the winner has ended, so no other worker reads it now.
        Key& key = keys[job.key];
        key.primes[job.slot] = std::move(job.pending.front()->n);
        endJob(job);
        if (key.primes[0] && key.primes[1]) {
            complete(job.key, lock, ctx);
        }
    }

    // Completes key k from its two primes, lock held (and released meanwhile).
    void complete(std::size_t k, std::unique_lock<std::mutex>& lock, BN_CTX* ctx) {
        Key& key = keys[k];
        key.phase = Phase::finishing;
        BnPtr p = std::move(key.primes[0]);
        BnPtr q = std::move(key.primes[1]);
        lock.unlock();
        Result<std::optional<KeyPair>> pair = finish(std::move(p), std::move(q), ctx);
        lock.lock();
        assert(key.phase == Phase::finishing);  // nothing else changes a finishing key
        if (!pair) {
            fail(k, pair.error());
            return;
        }
        if (!*pair) {
            // Refused: both primes are drawn again.
            key.phase = Phase::searching;
            jobs[2 * k].done = false;
            jobs[2 * k + 1].done = false;
        } else {
            key.pair = std::move(**pair);
            key.phase = Phase::ready;
        }
        changed.notify_all();
    }

    // A worker's part in one job, until the job is done or the search stops.
    // Called and returns with the lock held.
    Status search(Job& job, std::unique_lock<std::mutex>& lock, WorkerState& own) {
        BN_CTX* ctx = own.ctx.get();
        CandidateDraws& draws = own.draws;
        std::array<BnPtr, 2>& drawn = own.drawn;
        while (!job.done && !stopping) {
            // The rounds of a candidate already found come before new draws.
            if (auto [candidate, round] = nextRound(job); candidate) {
                lock.unlock();
                const Result<Primality> verdict = candidate->rounds->run(round, ctx);
                lock.lock();
                if (!verdict) {
                    // Once the job is done (another candidate won, or the
                    // search stops), an error of one of its rounds is no
                    // longer the job's.
                    if (job.done) {
                        break;
                    }
                    return verdict.error();
                }
                recordRound(job, *candidate, *verdict, lock, ctx);
                continue;
            }
            lock.unlock();
            Result<std::vector<std::shared_ptr<Candidate>>> found =
                drawAndScreen(draws, drawn, ctx);
            lock.lock();
            if (!found && !job.done) {
                return found.error();
            }
            if (found && !job.done) {
                for (std::shared_ptr<Candidate>& candidate : *found) {
                    job.pending.push_back(std::move(candidate));
                }
            }
        }
        return {};
    }

    // Two fresh candidates screened together, as generatePrime does; those
    // that pass leave drawn, which gets new numbers in their place.
    static Result<std::vector<std::shared_ptr<Candidate>>> drawAndScreen(
        CandidateDraws& draws, std::array<BnPtr, 2>& drawn, BN_CTX* ctx) {
        for (BnPtr& candidate : drawn) {
            if (Status made = draws.draw(candidate.get()); !made) {
                return made.error();
            }
        }
        const Result<std::array<Primality, 2>> screened =
            millerRabinBase2Pair(drawn[0].get(), drawn[1].get(), ctx);
        if (!screened) {
            return screened.error();
        }
        std::vector<std::shared_ptr<Candidate>> passed;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if ((*screened)[i] == Primality::composite) {
                continue;
            }
            auto candidate = std::make_shared<Candidate>();
            candidate->n = std::exchange(drawn[i], newSecretBn());
            if (!drawn[i]) {
                return Error(takeOpenSslError());
            }
            Result<AcceptanceRounds> rounds =
                AcceptanceRounds::prepare(candidate->n.get(), kRandomMillerRabinRounds, ctx);
            if (!rounds) {
                return rounds.error();
            }
            candidate->rounds.emplace(std::move(*rounds));
            passed.push_back(std::move(candidate));
        }
        return passed;
    }

    void work() {
        WorkerState own;
        const bool ready = own.ctx && own.drawn[0] && own.drawn[1];
        // Read once: OpenSSL's queue holds the reason for the first job only.
        const std::string setupError = ready ? std::string() : takeOpenSslError();
        std::unique_lock lock(mutex);
        while (!stopping) {
            Job* job = pickJob();
            if (job == nullptr) {
                if (allSettled()) {
                    return;
                }
                changed.wait(lock,
                             [&] { return stopping || pickJob() != nullptr || allSettled(); });
                continue;
            }
            ++job->workers;
            const Status searched = ready ? search(*job, lock, own) : Status(Error(setupError));
            --job->workers;
            if (!searched) {
                fail(job->key, searched.error());
            }
        }
    }
};

unsigned keySearchWorkerCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned cpus = 1;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpus = static_cast<unsigned>(CPU_COUNT(&allowed));
    } else {
        // More CPUs than a cpu_set_t holds: ask with a mask of the kernel's size.
        constexpr int kLargestMask = 1 << 16;
        cpu_set_t* large = CPU_ALLOC(kLargestMask);
        if (large != nullptr) {
            const std::size_t size = CPU_ALLOC_SIZE(kLargestMask);
            CPU_ZERO_S(size, large);
            if (::sched_getaffinity(0, size, large) == 0) {
                cpus = static_cast<unsigned>(CPU_COUNT_S(size, large));
            }
            CPU_FREE(large);
        }
    }
    if (cpus <= 1) {
        return 0;
    }
    return cpus < kMaxKeySearchWorkers ? cpus : kMaxKeySearchWorkers;
}

KeyPairSearch::KeyPairSearch(std::size_t keyCount, unsigned workerCount, KeyPairFinisher finish)
    : state_(std::make_unique<State>(keyCount, finish)), workerCount_(workerCount) {}

KeyPairSearch::~KeyPairSearch() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void KeyPairSearch::start() {
    if (!workers_.empty() || workerCount_ == 0) {
        return;
    }
    // Built before the workers start, rather than by the first of them while
    // the others wait.
    (void)SmallPrimeSieve::standard();
    workers_.reserve(workerCount_);
    for (unsigned i = 0; i < workerCount_; ++i) {
        try {
            workers_.emplace_back([state = state_.get()] { state->work(); });
        } catch (const std::system_error&) {
            // The system has no thread to spare (EAGAIN): those started search
            // alone, and with none take() generates on the caller's thread.
            break;
        }
    }
    workerCount_ = static_cast<unsigned>(workers_.size());
}

Result<KeyPair> KeyPairSearch::take(std::size_t key) {
    assert(key < state_->keys.size());
    // Started first: when no thread at all can be made, start() leaves no
    // worker, and the key is then generated here.
    start();
    if (workerCount_ == 0) {
        return generateKeyPair();
    }
    std::unique_lock lock(state_->mutex);
    Key& wanted = state_->keys[key];
    state_->changed.wait(
        lock, [&] { return wanted.phase != Phase::searching && wanted.phase != Phase::finishing; });
    if (wanted.phase == Phase::failed) {
        return *wanted.error;
    }
    if (wanted.phase == Phase::taken) {
        return Error("key search: key already taken");
    }
    assert(wanted.phase == Phase::ready);
    wanted.phase = Phase::taken;
    KeyPair pair = std::move(*wanted.pair);
    wanted.pair.reset();
    return pair;
}

}  // namespace kelvane
