#include "random/random_source.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "child_checks.h"
#include "child_process.h"
#include "ci.h"
#include "getrandom_denial.h"
#include "process.h"
#include "random/kernel_seed_wait.h"
#include "rsa/key_pair.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::check;
using test::exitChild;
using test::kNotPermitted;
using test::privateDev;
using test::ProcessResult;
using test::runInChild;

constexpr uid_t kNobody = 65534;

// The descriptors of this process open on /dev/urandom.
std::vector<int> urandomDescriptors() {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "/dev/urandom") {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

void dropToNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        exitChild(kNotPermitted);
    }
}

TEST(RandomSource, GetrandomServesRequestsWhileItExists) {
    ProcessResult result = runInChild([] {
        std::array<std::uint8_t, 64> a{}, b{};
        check(randomBytes(a) && randomBytes(b), "randomBytes failed");
        check(a != b, "two requests gave the same bytes");
        check(urandomDescriptors().empty(), "/dev/urandom was opened");
    });
    EXPECT_EQ(result.status, 0) << result.err;
}

// getrandom missing (ENOSYS, remembered for the run), denied (EPERM) or
// failing (EIO, tried again by each request): every request is served from one
// descriptor on /dev/urandom.
class RefusedGetrandom : public ::testing::TestWithParam<int> {};

TEST_P(RefusedGetrandom, FallsBackToOneUrandomDescriptor) {
    const int refusal = GetParam();
    ProcessResult result = runInChild([&] {
        check(test::denyGetrandom(refusal), "seccomp filter refused");
        std::array<std::uint8_t, 64> a{}, b{};
        check(randomBytes(a) && randomBytes(b), "randomBytes failed");
        check(a != b, "two requests gave the same bytes");
        const std::vector<int> open = urandomDescriptors();
        check(open.size() == 1, "not exactly one descriptor on /dev/urandom");
        check((::fcntl(open[0], F_GETFD) & FD_CLOEXEC) != 0, "/dev/urandom not close-on-exec");
        check(generateKeyPair().has_value(), "generateKeyPair failed");
        check(urandomDescriptors().size() == 1, "/dev/urandom opened again");
    });
    EXPECT_EQ(result.status, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedGetrandom, ::testing::Values(ENOSYS, EPERM, EIO),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == ENOSYS  ? "ENOSYS"
                                                : param.param == EPERM ? "EPERM"
                                                                       : "EIO");
                         });

struct UrandomCase {
    const char* name;
    bool asNobody;
    void (*make)();
    const char* expected;
};

void PrintTo(const UrandomCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableUrandom : public ::testing::TestWithParam<UrandomCase> {};

// Without getrandom, the error of /dev/urandom is the key generator's error.
TEST_P(UnusableUrandom, KeyGenerationFailsWithItsError) {
    const UrandomCase& c = GetParam();
    ProcessResult result = runInChild([&] {
        privateDev(c.make);
        if (c.asNobody) {
            dropToNobody();
        }
        check(test::denyGetrandom(), "seccomp filter refused");
        Result<KeyPair> key = generateKeyPair();
        check(!key.has_value(), "generateKeyPair succeeded");
        printOut(key.error().text());
    });
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace and user 65534 (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, UnusableUrandom,
    ::testing::Values(UrandomCase{"Unreadable", true,
                                  [] {
                                      test::writeFile("/dev/urandom", "");
                                      ::chmod("/dev/urandom", 0);
                                  },
                                  "open /dev/urandom: permission denied"},
                      UrandomCase{"Missing", false, [] {},
                                  "open /dev/urandom: no such file or directory"},
                      UrandomCase{"Directory", false, [] { ::mkdir("/dev/urandom", 0755); },
                                  "read /dev/urandom: is a directory"},
                      UrandomCase{"Empty", false, [] { test::writeFile("/dev/urandom", ""); },
                                  "read /dev/urandom: unexpected end of file"}),
    [](const ::testing::TestParamInfo<UrandomCase>& param) { return param.param.name; });

// The tool checks that getrandom fails with the error asked for before it
// executes the program (status 125 otherwise).
TEST(WithoutGetrandomTool, RunsItsProgramWithEachError) {
    for (const char* option : {"--errno=ENOSYS", "--errno=EPERM", "--errno=EIO"}) {
        ProcessResult result = test::runProcess(
            {test::withoutGetrandomTool(), option, "/bin/sh", "-c", "echo ran; exit 7"});
        EXPECT_EQ(result.status, 7) << option << ": " << result.err;
        EXPECT_EQ(result.out, "ran\n") << option;
    }
    ProcessResult unknown =
        test::runProcess({test::withoutGetrandomTool(), "--errno=EAGAIN", "/bin/true"});
    EXPECT_EQ(unknown.status, 125);
}

TEST(WithoutGetrandomTool, WithoutUrandomRunsItsProgramWithAnEmptyDev) {
    ProcessResult result =
        test::runProcess({test::withoutGetrandomTool(), "--without-urandom", "/bin/sh", "-c",
                          "ls -A /dev; test -e /dev/urandom || echo gone"});
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "gone\n");
}

// Tests of the first request of a run must make the process's first request,
// so they run the test program again in a fresh process: kFreshProcess set in
// its environment selects the test's child part.
constexpr const char* kFreshProcess = "KELVANE_RANDOM_SOURCE_FIRST_REQUEST";

bool inFreshProcess() {
    return std::getenv(kFreshProcess) != nullptr;
}

ProcessResult runFresh(const std::string& testName) {
    test::ProcessOptions options;
    // A std::string, not a char*: g++ 12 at -O2 reports a false -Wrestrict inside
    // libstdc++ for assigning a char* to this optional<string>.
    options.environment[kFreshProcess] = std::string("1");
    return test::runProcess({"/proc/self/exe", "--gtest_filter=" + testName}, options);
}

// The first request of a run finds the generator unseeded (getrandom with
// GRND_NONBLOCK fails with EAGAIN), waits for /dev/random, a FIFO here, to
// become readable, and is then served by the blocking getrandom: no fallback
// (this /dev has no urandom) and, within the minute, no warning.
TEST(RandomSourceFirstRequest, WaitsForTheSeedThenUsesGetrandom) {
    if (inFreshProcess()) {
        privateDev([] { check(::mkfifo("/dev/random", 0666) == 0, "mkfifo"); });
        check(test::makeGetrandomUnseeded(), "seccomp filter refused");
        // Read before the seeder starts, so that the seed comes at least
        // 300 ms after it however the threads are scheduled.
        const auto start = std::chrono::steady_clock::now();
        std::thread seeder([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int fifo = ::open("/dev/random", O_RDWR | O_CLOEXEC);
            check(fifo >= 0 && ::write(fifo, "x", 1) == 1, "write to the FIFO");
        });
        std::array<std::uint8_t, 32> bytes{};
        const bool served = randomBytes(bytes).has_value();
        const auto waited = std::chrono::steady_clock::now() - start;
        seeder.join();
        check(served, "randomBytes failed");
        check(waited >= std::chrono::milliseconds(300), "did not wait for the seed");
        check(bytes != std::array<std::uint8_t, 32>{}, "no random bytes");
        exitChild(0);
    }
    ProcessResult result = runFresh("RandomSourceFirstRequest.WaitsForTheSeedThenUsesGetrandom");
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

constexpr int kThreads = 8;

// Runs request on kThreads threads released together, and returns what each
// drew, or ends the child when a request failed.
template <class Request>
std::vector<std::array<std::uint8_t, 32>> drawOnThreads(int requestsEach, Request request) {
    std::vector<std::array<std::uint8_t, 32>> drawn(
        static_cast<std::size_t>(kThreads * requestsEach));
    std::latch start(kThreads);
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < requestsEach; ++i) {
                    if (!request(drawn[static_cast<std::size_t>(t * requestsEach + i)])) {
                        failed = true;
                    }
                }
            });
        }
    }
    check(!failed, "a request failed");
    return drawn;
}

// Requests from several threads at once on an unseeded generator: the first
// request's bounded wait happens once, the others wait for it, and the one
// warning comes once. /dev/random is a FIFO that no one writes; a shortened
// delay stands for the minute.
TEST(RandomSourceFirstRequest, SeveralThreadsWaitOnceAndWarnOnce) {
    constexpr std::chrono::milliseconds kDelay(300);
    if (inFreshProcess()) {
        privateDev([] { check(::mkfifo("/dev/random", 0666) == 0, "mkfifo"); });
        check(test::makeGetrandomUnseeded(), "seccomp filter refused");
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int> early{0};
        const auto drawn = drawOnThreads(1, [&](std::array<std::uint8_t, 32>& bytes) {
            const bool served = randomBytes(bytes, kDelay).has_value();
            if (std::chrono::steady_clock::now() - start < kDelay) {
                ++early;
            }
            return served;
        });
        check(early == 0, "a request returned before the first one's wait ended");
        check(std::set(drawn.begin(), drawn.end()).size() == drawn.size(),
              "two threads drew the same bytes");
        check(urandomDescriptors().empty(), "/dev/urandom was opened");
        exitChild(0);
    }
    ProcessResult result = runFresh("RandomSourceFirstRequest.SeveralThreadsWaitOnceAndWarnOnce");
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::maskTimestamps(result.err),
              "TS The process is blocked waiting for random data from the kernel: its random "
              "number generator is not yet seeded\n");
}

// Without getrandom, threads that all reach the fallback at once share one
// descriptor on /dev/urandom and draw distinct bytes.
TEST(RandomSourceThreads, ShareOneUrandomDescriptorWithoutGetrandom) {
    ProcessResult result = runInChild([] {
        check(test::denyGetrandom(), "seccomp filter refused");
        const auto drawn = drawOnThreads(
            50, [](std::array<std::uint8_t, 32>& bytes) { return randomBytes(bytes).has_value(); });
        check(std::set(drawn.begin(), drawn.end()).size() == drawn.size(),
              "two requests drew the same bytes");
        check(urandomDescriptors().size() == 1, "not exactly one descriptor on /dev/urandom");
    });
    EXPECT_EQ(result.status, 0) << result.err;
}

// Key pairs generated on several threads at once hold their invariants' basics
// and differ.
TEST(RandomSourceThreads, KeyPairsOnSeveralThreads) {
    std::vector<Result<KeyPair>> keys;
    for (int i = 0; i < 4; ++i) {
        keys.emplace_back(Error("not generated"));
    }
    {
        std::vector<std::jthread> threads;
        for (auto& key : keys) {
            threads.emplace_back([&key] { key = generateKeyPair(); });
        }
    }
    std::set<std::string> moduli;
    for (const auto& key : keys) {
        ASSERT_TRUE(key.has_value()) << key.error().text();
        EXPECT_EQ(BN_num_bits(key->n.get()), 2048);
        char* hex = BN_bn2hex(key->n.get());
        moduli.insert(hex);
        OPENSSL_free(hex);
    }
    EXPECT_EQ(moduli.size(), keys.size());
}

TEST(KernelSeedWait, ASeededGeneratorDoesNotWait) {
    EXPECT_TRUE(waitForKernelSeed(std::chrono::seconds(10)));
}

// A FIFO in place of /dev/random never becomes readable until written, which
// stands for a generator that is not seeded yet.
TEST(KernelSeedWait, GivesUpAfterTheTimeoutAndSeesReadiness) {
    ProcessResult result = runInChild([] {
        privateDev([] { check(::mkfifo("/dev/random", 0666) == 0, "mkfifo"); });
        const auto start = std::chrono::steady_clock::now();
        check(!waitForKernelSeed(std::chrono::milliseconds(200)), "did not time out");
        check(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200),
              "returned before the timeout");
        const int writer = ::open("/dev/random", O_RDWR | O_NONBLOCK);
        check(writer >= 0 && ::write(writer, "x", 1) == 1, "write to the FIFO");
        check(waitForKernelSeed(std::chrono::seconds(10)), "readable FIFO not seen");
    });
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
}

// Without /dev/random (a minimal /dev), the wait asks getrandom itself, so an
// unseeded generator still runs into the timeout, and the warning follows.
TEST(KernelSeedWait, WithoutDevRandomAsksGetrandom) {
    ProcessResult result = runInChild([] {
        privateDev([] {});
        check(waitForKernelSeed(std::chrono::seconds(10)), "seeded generator not seen");
        check(test::makeGetrandomUnseeded(), "seccomp filter refused");
        const auto start = std::chrono::steady_clock::now();
        check(!waitForKernelSeed(std::chrono::milliseconds(300)), "did not time out");
        check(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(300),
              "returned before the timeout");
    });
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
}

}  // namespace
}  // namespace kelvane
