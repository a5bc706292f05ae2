#include "rsa/key_pair_search.h"

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/allowed_cpus.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "rsa/earliest_accepted.h"
#include "rsa/key_pair.h"
#include "rsa/primality.h"
#include "rsa/prime_generation.h"
#include "rsa/prime_sieve.h"

namespace kelvane {
namespace {

constexpr int kPrimeBits = kModulusBits / 2;

// A candidate that has passed the screen, under its acceptance rounds. Not
// changed once it is handed to its job, so the job's workers read it without
// the lock.
struct Candidate {
    BnPtr n;
    std::optional<AcceptanceRounds> rounds;
};

using Candidates = EarliestAccepted<std::shared_ptr<Candidate>>;

struct Job {
    std::size_t key = 0;
    std::size_t slot = 0;  // 0 for p, 1 for q
    unsigned workers = 0;
    bool done = true;
    // Candidates under their acceptance rounds, and which of them wins.
    Candidates candidates;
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

// What each worker keeps from job to job: its BN_CTX and its draws.
struct WorkerState {
    BnCtxPtr ctx{BN_CTX_secure_new()};
    ScreenedDraws screened{kPrimeBits, SmallPrimeSieve::standard()};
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
    bool stopping = false;  // set once, by stop()
    bool released = false;  // set once, by start(), when every worker is made
    std::vector<Key> keys;
    std::vector<Job> jobs;  // p of key k at 2k, q at 2k + 1

    // How much a job has of what it needs: its workers and one more, each
    // counted once for the first key, twice for the second, and so on.
    static std::size_t share(const Job& job) { return (job.workers + 1) * (job.key + 1); }

    // The unfinished job with the least share, the earliest on a tie.
    Job* pickJob() {
        Job* best = nullptr;
        for (Job& job : jobs) {
            if (!job.done && (best == nullptr || share(job) < share(*best))) {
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
        job.candidates.clear();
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

    // Records the verdict of one round, lock held; the job's prime is the
    // candidate its EarliestAccepted gives out.
    void recordRound(Job& job, std::uint64_t candidate, Primality verdict,
                     std::unique_lock<std::mutex>& lock, BN_CTX* ctx) {
        std::optional<std::shared_ptr<Candidate>> winner =
            job.candidates.record(candidate, verdict);
        if (!winner) {
            if (verdict == Primality::composite) {
                changed.notify_all();  // workers waiting on its rounds draw again
            }
            return;
        }
        // Every round of the winner has ended, so no other worker reads it
        // now, and the job holds it no more.
        Key& key = keys[job.key];
        key.primes[job.slot] = std::move((*winner)->n);
        endJob(job);
        if (key.primes[0] && key.primes[1]) {
            complete(job.key, lock, ctx);
        } else {
            changed.notify_all();  // workers waiting on its rounds move on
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
        while (!job.done && !stopping) {
            // The rounds of a candidate already found come before new draws.
            if (std::optional<Candidates::Round> round = job.candidates.nextRound(); round) {
                lock.unlock();
                const Result<Primality> verdict = round->value->rounds->run(round->round, ctx);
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
                recordRound(job, round->candidate, *verdict, lock, ctx);
                continue;
            }
            if (!job.candidates.empty()) {
                // Every round of the candidates found is running. One that
                // passed the screen nearly always passes them all, so a draw
                // now would almost surely be wasted: wait for their verdicts.
                changed.wait(lock, [&] {
                    return job.done || stopping || job.candidates.empty() ||
                           job.candidates.hasRound();
                });
                continue;
            }
            lock.unlock();
            Result<std::vector<std::shared_ptr<Candidate>>> found = drawAndPrepare(own);
            lock.lock();
            if (!found && !job.done) {
                return found.error();
            }
            if (found && !job.done) {
                // In the order they passed the screen.
                for (std::shared_ptr<Candidate>& candidate : *found) {
                    const int rounds = candidate->rounds->count();
                    job.candidates.add(std::move(candidate), rounds);
                }
            }
        }
        return {};
    }

    // The candidates of the next two draws that pass the screen, in the order
    // drawn, with their acceptance rounds prepared.
    static Result<std::vector<std::shared_ptr<Candidate>>> drawAndPrepare(WorkerState& own) {
        Result<std::array<BnPtr, 2>> passed = own.screened.drawAndScreen(own.ctx.get());
        if (!passed) {
            return passed.error();
        }
        std::vector<std::shared_ptr<Candidate>> prepared;
        for (BnPtr& n : *passed) {
            if (!n) {
                continue;
            }
            auto candidate = std::make_shared<Candidate>();
            candidate->n = std::move(n);
            Result<AcceptanceRounds> rounds = AcceptanceRounds::prepare(
                candidate->n.get(), kRandomMillerRabinRounds, own.ctx.get());
            if (!rounds) {
                return rounds.error();
            }
            candidate->rounds.emplace(std::move(*rounds));
            prepared.push_back(std::move(candidate));
        }
        return prepared;
    }

    void work() {
        {
            std::unique_lock gate(mutex);
            changed.wait(gate, [&] { return released || stopping; });
        }
        WorkerState own;
        const bool ready = own.ctx != nullptr;
        // Read once: OpenSSL's queue holds the reason for the first job only.
        const std::string setupError = ready ? std::string() : takeArithmeticError();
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
    const unsigned cpus = allowedCpuCount();
    if (cpus <= 1) {
        return 0;
    }
    return cpus < kMaxKeySearchWorkers ? cpus : kMaxKeySearchWorkers;
}

KeyPairSearch::KeyPairSearch(std::size_t keyCount, unsigned workerCount, KeyPairFinisher finish)
    : state_(std::make_unique<State>(keyCount, finish)), workerCount_(workerCount) {}

KeyPairSearch::~KeyPairSearch() {
    stop();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void KeyPairSearch::stop() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
}

void KeyPairSearch::start() {
    if (!workers_.empty() || workerCount_ == 0) {
        return;
    }
    // Made (from the compiler's tables) before the workers start, rather than
    // by the first of them while the others wait.
    (void)SmallPrimeSieve::standard();
    workers_.reserve(workerCount_);
    // A new thread often starts on the CPU of the thread that made it, ahead
    // of it, and keeps that CPU for a whole time slice (2 to 4 ms here) while
    // other CPUs are idle: a worker that searched at once held this thread,
    // and with it the workers not yet made, in about half the runs on 15
    // CPUs. So each worker first waits until all are made; woken, they go to
    // idle CPUs.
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
    {
        const std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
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
    state_->changed.wait(lock, [&] {
        return state_->stopping ||
               (wanted.phase != Phase::searching && wanted.phase != Phase::finishing);
    });
    if (wanted.phase == Phase::searching || wanted.phase == Phase::finishing) {
        return Error("key search: stopped");
    }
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
