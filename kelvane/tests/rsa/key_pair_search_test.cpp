#include "rsa/key_pair_search.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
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

// The threads of this process, from /proc/self/status.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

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
    const int before = threadCount();
    KeyPairSearch search(2, 0);
    search.start();
    EXPECT_EQ(threadCount(), before);
    Result<KeyPair> first = search.take(0);
    Result<KeyPair> second = search.take(1);
    ASSERT_TRUE(first && second);
    test::expectSoundKeyPair(*first);
    test::expectSoundKeyPair(*second);
    EXPECT_EQ(threadCount(), before);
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

TEST(KeyPairSearch, TheWorkersEndOnceEveryKeyIsTakenAndWhenTheSearchGoes) {
    // ThreadSanitizer starts a thread of its own with the first thread.
    std::thread([] {}).join();
    const int before = threadCount();
    {
        KeyPairSearch search(2, 4);
        search.start();
        EXPECT_EQ(threadCount(), before + 4);
        ASSERT_TRUE(search.take(0));
        ASSERT_TRUE(search.take(1));
        // Nothing is left to search: the workers end on their own.
        for (int i = 0; i < 500 && threadCount() != before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(threadCount(), before);
    }
    {
        // Never taken: the workers are stopped in the middle of their search.
        KeyPairSearch search(4, 4);
        search.start();
    }
    EXPECT_EQ(threadCount(), before);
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
