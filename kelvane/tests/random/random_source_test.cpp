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
#include <string>
#include <thread>

#include "base/log.h"
#include "child_process.h"
#include "ci.h"
#include "getrandom_denial.h"
#include "process.h"
#include "random/kernel_seed_wait.h"
#include "rsa/key_pair.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::exitChild;
using test::ProcessResult;
using test::runInChild;

constexpr uid_t kNobody = 65534;
constexpr int kNotPermitted = 77;

// Child side: ends the child with status after printing what failed.
void check(bool condition, const char* what) {
    if (!condition) {
        writeErr(std::string(what) + "\n");
        exitChild(1);
    }
}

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

// Gives the child a private /dev holding only what prepare makes there.
// Ends the child with kNotPermitted when the machine forbids the namespace.
template <class Prepare>
void privateDev(Prepare&& prepare) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        exitChild(kNotPermitted);
    }
    prepare();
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

TEST(RandomSource, FallsBackToOneUrandomDescriptorWithoutGetrandom) {
    ProcessResult result = runInChild([] {
        check(test::denyGetrandom(), "seccomp filter refused");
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

TEST(RandomSource, WithoutGetrandomToolRunsItsProgram) {
    // The tool checks that getrandom fails with ENOSYS before it executes the
    // program (status 125 otherwise).
    ProcessResult result =
        test::runProcess({test::withoutGetrandomTool(), "/bin/sh", "-c", "echo ran; exit 7"});
    EXPECT_EQ(result.status, 7) << result.err;
    EXPECT_EQ(result.out, "ran\n");
}

// The first request of a run finds the generator unseeded (getrandom with
// GRND_NONBLOCK fails with EAGAIN), waits for /dev/random, a FIFO here, to
// become readable, and is then served by the blocking getrandom: no fallback
// (this /dev has no urandom) and, within the minute, no warning. The request
// must be the process's first, so the test runs itself again in a fresh
// process selected by kFreshProcess.
constexpr const char* kFreshProcess = "KELVANE_RANDOM_SOURCE_FIRST_REQUEST";

TEST(RandomSourceFirstRequest, WaitsForTheSeedThenUsesGetrandom) {
    if (std::getenv(kFreshProcess) != nullptr) {
        privateDev([] { check(::mkfifo("/dev/random", 0666) == 0, "mkfifo"); });
        check(test::makeGetrandomUnseeded(), "seccomp filter refused");
        std::thread seeder([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int fifo = ::open("/dev/random", O_RDWR | O_CLOEXEC);
            check(fifo >= 0 && ::write(fifo, "x", 1) == 1, "write to the FIFO");
        });
        const auto start = std::chrono::steady_clock::now();
        std::array<std::uint8_t, 32> bytes{};
        const bool served = randomBytes(bytes).has_value();
        const auto waited = std::chrono::steady_clock::now() - start;
        seeder.join();
        check(served, "randomBytes failed");
        check(waited >= std::chrono::milliseconds(250), "did not wait for the seed");
        check(bytes != std::array<std::uint8_t, 32>{}, "no random bytes");
        exitChild(0);
    }
    test::ProcessOptions options;
    // A std::string, not a char*: g++ 12 at -O2 reports a false -Wrestrict inside
    // libstdc++ for assigning a char* to this optional<string>.
    options.environment[kFreshProcess] = std::string("1");
    ProcessResult result =
        test::runProcess({"/proc/self/exe", "--gtest_filter=RandomSourceFirstRequest.*"}, options);
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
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
