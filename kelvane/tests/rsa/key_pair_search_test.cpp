#include "rsa/key_pair_search.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "child_process.h"
#include "key_fields.h"
#include "process.h"
#include "rsa/key_pair.h"

namespace kelvane {
namespace {

// The ids of this process's threads, from /proc/self/task.
std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return ids;
}

// The threads that are here now but were not among before.
std::set<pid_t> threadsSince(const std::set<pid_t>& before) {
    std::set<pid_t> started;
    for (pid_t id : threadIds()) {
        if (!before.contains(id)) {
            started.insert(id);
        }
    }
    return started;
}

// Whether every thread of ids has left the process within the deadline. A
// thread that pthread_join has seen end is still listed until the kernel has
// released it, a moment later, so a test waits for that settled state.
bool goneWithin(const std::set<pid_t>& ids, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const std::set<pid_t> now = threadIds();
        bool anyLeft = false;
        for (pid_t id : ids) {
            anyLeft = anyLeft || now.contains(id);
        }
        if (!anyLeft) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

constexpr std::chrono::seconds kDeadline(10);

void expectDistinct(const std::vector<KeyPair>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = 0; j < keys.size(); ++j) {
            EXPECT_TRUE(i == j || BN_cmp(keys[i].p.get(), keys[j].p.get()) != 0) << i << " " << j;
            EXPECT_NE(BN_cmp(keys[i].p.get(), keys[j].q.get()), 0) << i << " " << j;
        }
    }
}

TEST(KeyPairSearch, EveryKeyIsSoundAndFreshWhateverTheWorkers) {
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        KeyPairSearch search(3, workers);
        search.start();
        std::vector<KeyPair> keys;
        // Taken out of order: a key waits in its slot until asked for.
        for (std::size_t key : {2u, 0u, 1u}) {
            Result<KeyPair> pair = search.take(key);
            ASSERT_TRUE(pair) << pair.error().text();
            test::expectSoundKeyPair(*pair);
            keys.push_back(std::move(*pair));
        }
        expectDistinct(keys);
        // A key is handed out once.
        EXPECT_FALSE(search.take(0));
    }
}

TEST(KeyPairSearch, WithoutWorkersTheCallerGeneratesTheKeyAndNoThreadStarts) {
    const std::set<pid_t> before = threadIds();
    KeyPairSearch search(2, 0);
    search.start();
    EXPECT_TRUE(threadsSince(before).empty());
    Result<KeyPair> first = search.take(0);
    Result<KeyPair> second = search.take(1);
    ASSERT_TRUE(first && second);
    test::expectSoundKeyPair(*first);
    test::expectSoundKeyPair(*second);
    EXPECT_TRUE(threadsSince(before).empty());
}

// Where the system has no thread to spare at all, take() without start()
// still hands out a sound key, made on the caller's thread.
TEST(KeyPairSearch, WithoutAnyThreadToSpareTakeGeneratesTheKeyItself) {
    const test::ProcessResult child = test::runInChild([] {
        // RLIMIT_NPROC binds users other than root: no thread can be made.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            writeErr("cannot become user 65534\n");
            test::exitChild(2);
        }
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
            test::exitChild(2);
        }
        ::alarm(60);  // a search that nobody runs would wait for ever
        KeyPairSearch search(2, 4);
        Result<KeyPair> pair = search.take(0);
        if (!pair || BN_num_bits(pair->n.get()) != 2048) {
            writeErr("no key\n");
            test::exitChild(1);
        }
        if (!search.take(1)) {
            writeErr("no second key\n");
            test::exitChild(1);
        }
    });
    EXPECT_EQ(child.status, 0) << child.err;
}

// A stand-in for keyPairFromPrimes that holds every key until the gate opens,
// so that no worker can have ended, its keys all found, before the test has
// counted it.
std::atomic<bool> gateOpen{true};
Result<std::optional<KeyPair>> finishOnceTheGateOpens(BnPtr p, BnPtr q, BN_CTX* ctx) {
    while (!gateOpen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keyPairFromPrimes(std::move(p), std::move(q), ctx);
}

// The workers are the threads that start() adds; the test waits, with a
// deadline, for each of them to have left the process.
TEST(KeyPairSearch, TheWorkersEndOnceEveryKeyIsTakenAndWhenTheSearchGoes) {
    // ThreadSanitizer starts a thread of its own with the first thread.
    std::thread([] {}).join();
    {
        const std::set<pid_t> before = threadIds();
        gateOpen = false;
        KeyPairSearch search(2, 4, finishOnceTheGateOpens);
        search.start();
        const std::set<pid_t> workers = threadsSince(before);
        EXPECT_EQ(workers.size(), 4u);
        gateOpen = true;
        ASSERT_TRUE(search.take(0));
        ASSERT_TRUE(search.take(1));
        // Nothing is left to search: the workers end on their own.
        EXPECT_TRUE(goneWithin(workers, kDeadline));
    }
    std::set<pid_t> workers;
    {
        // Never taken: the workers are stopped in the middle of their search.
        const std::set<pid_t> before = threadIds();
        gateOpen = false;
        KeyPairSearch search(4, 4, finishOnceTheGateOpens);
        search.start();
        workers = threadsSince(before);
        EXPECT_EQ(workers.size(), 4u);
        gateOpen = true;
    }
    EXPECT_TRUE(goneWithin(workers, kDeadline));
}

// A search that goes with nearly all its work left stops its workers rather
// than finish it: a search of 100,000 keys, destroyed as soon as it has
// started, ends at once, where finishing would take hours. It runs in a child
// that an alarm ends after 60 seconds.
TEST(KeyPairSearch, GoingStopsTheSearchInsteadOfFinishingIt) {
    const test::ProcessResult result = test::runInChild([] {
        ::alarm(60);
        KeyPairSearch search(100000, 4);
        search.start();
    });
    EXPECT_EQ(result.status, 0) << result.err;
}

// A stand-in for keyPairFromPrimes that refuses the first pairs it is given,
// as a pair with p = q or 65537 | phi is refused.
std::atomic<int> refusalsLeft{0};
std::atomic<int> pairsSeen{0};
Result<std::optional<KeyPair>> refuseSome(BnPtr p, BnPtr q, BN_CTX* ctx) {
    ++pairsSeen;
    if (refusalsLeft.fetch_sub(1) > 0) {
        return std::optional<KeyPair>();
    }
    return keyPairFromPrimes(std::move(p), std::move(q), ctx);
}

TEST(KeyPairSearch, ARefusedPairIsSearchedAgain) {
    refusalsLeft = 3;
    pairsSeen = 0;
    KeyPairSearch search(2, 3, refuseSome);
    Result<KeyPair> first = search.take(0);
    Result<KeyPair> second = search.take(1);
    ASSERT_TRUE(first && second);
    test::expectSoundKeyPair(*first);
    test::expectSoundKeyPair(*second);
    EXPECT_EQ(pairsSeen.load(), 5);
}

// A stand-in for keyPairFromPrimes that refuses every pair: no key is ever
// ready.
Result<std::optional<KeyPair>> refuseAll(BnPtr, BnPtr, BN_CTX*) {
    return std::optional<KeyPair>();
}

// A take() that waits for a key, or comes after, returns once the search is
// stopped, with an error in place of the key.
TEST(KeyPairSearch, StoppingEndsTheTakesThatWait) {
    KeyPairSearch search(2, 2, refuseAll);
    search.start();
    std::optional<Result<KeyPair>> waited;
    std::thread taker([&] { waited.emplace(search.take(1)); });
    search.stop();
    taker.join();
    ASSERT_TRUE(waited.has_value());
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error().text(), "key search: stopped");
    const Result<KeyPair> later = search.take(0);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(), "key search: stopped");
}

// The number of workers follows the CPUs the process may use.
TEST(KeySearchWorkerCount, FollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    std::vector<std::size_t> cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    const unsigned expectedAll =
        allowed <= 1 ? 0 : std::min(static_cast<unsigned>(allowed), kMaxKeySearchWorkers);
    EXPECT_EQ(keySearchWorkerCount(), expectedAll);
    for (std::size_t count = 1; count <= cpus.size() && count <= 3; ++count) {
        test::ChildOutcome outcome = test::runInChildWithResult([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < count; ++i) {
                CPU_SET(cpus[i], &some);
            }
            if (::sched_setaffinity(0, sizeof some, &some) != 0) {
                return std::string("sched_setaffinity failed");
            }
            return std::to_string(keySearchWorkerCount());
        });
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.result, std::to_string(count == 1 ? 0 : count)) << count << " CPUs";
    }
}

}  // namespace
}  // namespace kelvane
