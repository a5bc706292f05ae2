// OpenSSL's generators, once libcrypto is started (the test programs' main
// does it as the program does), are seeded from the random source and from
// nothing else.
#include "random/seed_provider.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/openssl_error.h"
#include "child_checks.h"
#include "child_process.h"
#include "ci.h"
#include "getrandom_denial.h"
#include "random/openssl_startup.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::check;
using test::exitChild;
using test::kNotPermitted;
using test::privateDev;
using test::ProcessResult;
using test::runInChild;

TEST(OpenSslStartup, LaterCallsReturnTheFirstOutcome) {
    EXPECT_TRUE(startOpenSsl().has_value());
    EXPECT_TRUE(startOpenSsl().has_value());
}

// With getrandom refused, OpenSSL's own seed source would refuse
// /dev/urandom; OpenSSL's public and private generators work here, on several
// threads at once, and share the one descriptor of the random source.
class RefusedGetrandomSeed : public ::testing::TestWithParam<int> {};

TEST_P(RefusedGetrandomSeed, OpenSslGeneratorsDrawFromTheRandomSource) {
    ProcessResult result = runInChild([] {
        check(test::denyGetrandom(GetParam()), "seccomp filter refused");
        std::atomic<int> failures{0};
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&] {
                    std::array<unsigned char, 32> priv{}, pub{};
                    if (RAND_priv_bytes(priv.data(), priv.size()) != 1 ||
                        RAND_bytes(pub.data(), pub.size()) != 1 || priv == pub) {
                        ++failures;
                    }
                });
            }
        }
        check(failures == 0, "an OpenSSL generator failed");
        int urandom = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            urandom += std::filesystem::read_symlink(entry.path(), error) == "/dev/urandom";
        }
        check(urandom == 1, "not exactly one descriptor on /dev/urandom");
    });
    EXPECT_EQ(result.status, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedGetrandomSeed, ::testing::Values(ENOSYS, EPERM, EIO),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == ENOSYS  ? "ENOSYS"
                                                : param.param == EPERM ? "EPERM"
                                                                       : "EIO");
                         });

// Where the random source fails, so do OpenSSL's generators, with the
// source's error after the reason of OpenSSL's first error, as a fatal line
// gives it: nothing else seeds them.
TEST(SeedSource, ItsFailureIsOpenSslsWithItsText) {
    ProcessResult result = runInChild([] {
        privateDev([] {});
        check(test::denyGetrandom(), "seccomp filter refused");
        std::array<unsigned char, 32> bytes{};
        check(RAND_priv_bytes(bytes.data(), bytes.size()) != 1, "RAND_priv_bytes succeeded");
        printOut(takeOpenSslError());
    });
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "error retrieving entropy: open /dev/urandom: no such file or directory");
}

// The seed of OpenSSL's generators comes through the random source's one
// descriptor on /dev/urandom (a plain file here, so that its offset shows what
// was read): at least the 32 bytes of the primary generator's 256-bit
// strength. Nothing else opens /dev/urandom.
TEST(SeedSource, OpenSslsSeedIsReadThroughTheRandomSource) {
    ProcessResult result = runInChild([] {
        privateDev([] { test::writeFile("/dev/urandom", std::string(1 << 16, '\x5a')); });
        check(test::denyGetrandom(), "seccomp filter refused");
        std::array<unsigned char, 32> bytes{};
        check(RAND_priv_bytes(bytes.data(), bytes.size()) == 1, "RAND_priv_bytes failed");
        std::vector<int> open;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == "/dev/urandom") {
                open.push_back(std::stoi(entry.path().filename().string()));
            }
        }
        check(open.size() == 1, "not exactly one descriptor on /dev/urandom");
        check(::lseek(open[0], 0, SEEK_CUR) >= 32, "fewer than 32 bytes read");
    });
    if (result.status == kNotPermitted) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 0) << result.err;
}

// The seed source as OpenSSL's EVP_RAND interface sees it, whose calls give 1
// for success and 0 for failure: it gives bytes only between instantiation
// and uninstantiation, and then as much as asked up to its strength.
TEST(SeedSource, KeepsOpenSslsGeneratorContract) {
    EVP_RAND* rand = EVP_RAND_fetch(nullptr, kSeedSourceName, nullptr);
    ASSERT_NE(rand, nullptr) << takeOpenSslError();
    EVP_RAND_CTX* ctx = EVP_RAND_CTX_new(rand, nullptr);
    EVP_RAND_free(rand);
    ASSERT_NE(ctx, nullptr) << takeOpenSslError();
    std::array<unsigned char, 48> bytes{};
    EXPECT_EQ(EVP_RAND_get_state(ctx), EVP_RAND_STATE_UNINITIALISED);
    EXPECT_EQ(EVP_RAND_generate(ctx, bytes.data(), bytes.size(), 0, 0, nullptr, 0), 0);
    ERR_clear_error();
    EXPECT_EQ(EVP_RAND_instantiate(ctx, 0, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(EVP_RAND_get_state(ctx), EVP_RAND_STATE_READY);
    EXPECT_EQ(EVP_RAND_generate(ctx, bytes.data(), bytes.size(), 256, 0, nullptr, 0), 1);
    EXPECT_NE(bytes, decltype(bytes){});
    EXPECT_EQ(EVP_RAND_reseed(ctx, 0, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(EVP_RAND_uninstantiate(ctx), 1);
    EXPECT_EQ(EVP_RAND_get_state(ctx), EVP_RAND_STATE_UNINITIALISED);
    EXPECT_EQ(EVP_RAND_generate(ctx, bytes.data(), bytes.size(), 0, 0, nullptr, 0), 0);
    ERR_clear_error();
    EVP_RAND_CTX_free(ctx);
}

}  // namespace
}  // namespace kelvane
