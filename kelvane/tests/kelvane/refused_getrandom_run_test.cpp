// Whole runs of the built binary where getrandom is refused: missing (ENOSYS,
// as on a kernel before 3.17), denied (EPERM, as under a seccomp policy) or
// failing (EIO, as under fault injection). Keys and the blinding of both
// signatures then come from /dev/urandom, opened once; without it too, the run
// ends at the CA key with one fatal line and touches no file.
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/openssl_handles.h"
#include "ci.h"
#include "getrandom_denial.h"
#include "process.h"
#include "strace_reach.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::inCi;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::withoutGetrandomTool;
using test::writeFile;

constexpr int kNamespaceRefused = 77;  // without_getrandom --without-urandom

class RefusedGetrandomRun : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { writeFile(san_, "alpha.lan\n"); }

    std::vector<std::string> kelvaneArguments() const {
        return {kelvaneBinary(), "-inSAN", san_, "-out", out_.path()};
    }

    // The run under the tool, with the tool's options before the program.
    ProcessResult run(std::vector<std::string> toolOptions) const {
        std::vector<std::string> argv{withoutGetrandomTool(), std::string("--errno=") + GetParam()};
        argv.insert(argv.end(), toolOptions.begin(), toolOptions.end());
        for (const std::string& argument : kelvaneArguments()) {
            argv.push_back(argument);
        }
        return runProcess(argv, options());
    }

    ProcessResult usualRun() const { return runProcess(kelvaneArguments(), options()); }

    ProcessOptions options() const {
        ProcessOptions options;
        options.umask = 022;
        options.workingDirectory = out_.path();
        return options;
    }

    TempDir out_;
    TempDir other_;
    std::string san_ = other_ / "san.txt";
};

// The openssl command, or a skip (a failure in CI) where it is missing.
#define RUN_OPENSSL(result, ...)                                         \
    ProcessResult result = runProcess({"openssl", __VA_ARGS__});         \
    if ((result).status == 127) {                                        \
        if (inCi()) {                                                    \
            FAIL() << "the openssl command is needed: " << (result).err; \
        }                                                                \
        GTEST_SKIP() << "the openssl command is not installed";          \
    }

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

BnPtr keyParameter(EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    return BnPtr(value);
}

// A key file read by OpenSSL holds a two-prime 2048-bit key with e = 65537,
// primes of 1024 bits with their two top bits set, d the inverse of e modulo
// Euler's totient, and the CRT values of the primes in the order stored.
void expectUsualKeyInvariants(const std::string& path) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
    ASSERT_TRUE(bio) << path;
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key) << path;
    BnPtr n = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_N);
    BnPtr e = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_E);
    BnPtr d = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_D);
    BnPtr p = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    BnPtr q = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    BnPtr dP = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    BnPtr dQ = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    BnPtr qInv = keyParameter(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    ASSERT_TRUE(n && e && d && p && q && dP && dQ && qInv) << path;

    BnCtxPtr ctx(BN_CTX_new());
    EXPECT_EQ(BN_num_bits(n.get()), 2048) << path;
    EXPECT_TRUE(BN_is_word(e.get(), 65537)) << path;
    for (const BIGNUM* prime : {p.get(), q.get()}) {
        EXPECT_EQ(BN_num_bits(prime), 1024) << path;
        EXPECT_TRUE(BN_is_bit_set(prime, 1022)) << path;
        EXPECT_EQ(BN_check_prime(prime, ctx.get(), nullptr), 1) << path;
    }
    EXPECT_NE(BN_cmp(p.get(), q.get()), 0) << path;
    BnPtr product(BN_new()), pMinusOne(BN_dup(p.get())), qMinusOne(BN_dup(q.get())), phi(BN_new()),
        check(BN_new());
    ASSERT_TRUE(BN_mul(product.get(), p.get(), q.get(), ctx.get()) == 1 &&
                BN_sub_word(pMinusOne.get(), 1) == 1 && BN_sub_word(qMinusOne.get(), 1) == 1 &&
                BN_mul(phi.get(), pMinusOne.get(), qMinusOne.get(), ctx.get()) == 1);
    EXPECT_EQ(BN_cmp(product.get(), n.get()), 0) << path;
    ASSERT_EQ(BN_mod_mul(check.get(), e.get(), d.get(), phi.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(check.get())) << path;
    EXPECT_LT(BN_cmp(d.get(), phi.get()), 0) << path;
    ASSERT_EQ(BN_mod(check.get(), d.get(), pMinusOne.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(check.get(), dP.get()), 0) << path;
    ASSERT_EQ(BN_mod(check.get(), d.get(), qMinusOne.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(check.get(), dQ.get()), 0) << path;
    ASSERT_EQ(BN_mod_mul(check.get(), qInv.get(), q.get(), p.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(check.get())) << path;
}

TEST_P(RefusedGetrandomRun, WritesTheUsualLinesAndFourFilesThatVerify) {
    const ProcessResult usual = usualRun();
    ASSERT_EQ(usual.status, 0) << usual.err;
    const ProcessResult result = run({});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, usual.out);
    EXPECT_EQ(maskTimestamps(result.err), maskTimestamps(usual.err));

    const std::string ca = out_ / "ca.crt";
    const std::string server = out_ / "vornel.crt";
    RUN_OPENSSL(verify, "verify", "-CAfile", ca, ca, server);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, ca + ": OK\n" + server + ": OK\n");
    for (const char* pair : {"ca", "vornel"}) {
        const std::string crt = out_ / (std::string(pair) + ".crt");
        const std::string key = out_ / (std::string(pair) + ".key");
        RUN_OPENSSL(certificateModulus, "x509", "-in", crt, "-noout", "-modulus");
        RUN_OPENSSL(keyModulus, "rsa", "-in", key, "-noout", "-modulus");
        EXPECT_THAT(certificateModulus.out, ::testing::StartsWith("Modulus=")) << pair;
        EXPECT_EQ(certificateModulus.out, keyModulus.out) << pair;
        RUN_OPENSSL(check, "rsa", "-in", key, "-check", "-noout");
        EXPECT_EQ(check.out, "RSA key ok\n") << pair << check.err;
        expectUsualKeyInvariants(key);
    }
}

// Earlier files in the output directory stay as they are: same bytes, same
// modification time.
TEST_P(RefusedGetrandomRun, WithoutUrandomEndsAtTheCaKeyAndTouchesNoFile) {
    writeFile(out_ / "ca.crt", "earlier ca.crt\n");
    writeFile(out_ / "vornel.key", "earlier vornel.key\n");
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* name : {"ca.crt", "vornel.key"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (out_ / name).c_str(), past, 0), 0);
    }
    const ProcessResult result = run({"--without-urandom"});
    if (result.status == kNamespaceRefused) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "-------- Kelvane --------\n"
              "-------- Starting Certificate Creation --------\n"
              "Options: \n Output Directory: " +
                  out_.path() + "\n Input SAN List: " + san_ +
                  "\n"
                  "-------- Creating CA Cert --------\n");
    EXPECT_EQ(maskTimestamps(result.err),
              "TS Generate ca key failed: open /dev/urandom: no such file or directory\n");
    EXPECT_EQ(readFile(out_ / "ca.crt"), "earlier ca.crt\n");
    EXPECT_EQ(readFile(out_ / "vornel.key"), "earlier vornel.key\n");
    for (const char* name : {"ca.crt", "vornel.key"}) {
        struct stat status = {};
        ASSERT_EQ(::stat((out_ / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, 1000000000) << name;
    }
    EXPECT_FALSE(test::pathExists(out_ / "ca.key"));
    EXPECT_FALSE(test::pathExists(out_ / "vornel.crt"));
}

// With /dev/urandom at its end from the first byte, the fatal line gives the
// source's own reason, however deep in OpenSSL the request was made: in the
// key search, or in the seed of OpenSSL's generator when the CA is signed
// (there the prime draws, 128 bytes each, still get their bytes from getrandom).
TEST_P(RefusedGetrandomRun, WithAnEmptyUrandomTheFatalLineGivesTheReason) {
    struct Case {
        const char* where;
        std::vector<std::string> toolOptions;
        std::string fatalLine;
    } cases[] = {
        {"the CA key's search",
         {"--empty-urandom"},
         "TS Generate ca key failed: read /dev/urandom: unexpected end of file\n"},
        {"the CA's signature",
         {"--empty-urandom", "--pass-length=128"},
         "TS Create ca failed: error retrieving entropy: read /dev/urandom: unexpected end of "
         "file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const ProcessResult result = run(c.toolOptions);
        if (result.status == kNamespaceRefused) {
            SKIP_OR_FAIL_IN_CI("needs a private mount namespace (run as root)");
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out,
                  "-------- Kelvane --------\n"
                  "-------- Starting Certificate Creation --------\n"
                  "Options: \n Output Directory: " +
                      out_.path() + "\n Input SAN List: " + san_ +
                      "\n"
                      "-------- Creating CA Cert --------\n");
        EXPECT_EQ(maskTimestamps(result.err), c.fatalLine);
        for (const char* name : {"ca.crt", "ca.key", "vornel.crt", "vornel.key"}) {
            EXPECT_FALSE(test::pathExists(out_ / name)) << name;
        }
    }
}

// What strace saw the program do after its exec: getrandom calls of the random
// source (the C library's malloc asks for 8 bytes with GRND_NONBLOCK once for
// its own use; that call is left out), opens of /dev/urandom and reads of the
// descriptor that open gave.
struct RandomCalls {
    int getrandom = 0;
    int urandomOpens = 0;
    int urandomReads = 0;
};

RandomCalls randomCallsAfterExec(const std::string& trace, const std::string& program) {
    RandomCalls calls;
    bool started = false;
    std::string readPrefix;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (!started) {
            started = line.find("execve(\"" + program + "\"") != std::string::npos;
            continue;
        }
        if (line.find("resumed>") != std::string::npos) {
            continue;  // the second half of a call that another thread interrupted
        }
        if (line.find(" getrandom(") != std::string::npos) {
            if (line.find(", 0x8, 0x1)") == std::string::npos) {
                ++calls.getrandom;
            }
        } else if (line.find(" openat(AT_FDCWD, \"/dev/urandom\"") != std::string::npos) {
            ++calls.urandomOpens;
            readPrefix = " read(" + line.substr(line.rfind("= ") + 2) + ",";
        } else if (!readPrefix.empty() && line.find(readPrefix) != std::string::npos) {
            ++calls.urandomReads;
        }
    }
    return calls;
}

// ENOSYS is remembered for the run: getrandom is tried by the first request
// only. Any other failure is tried again by each request, which then reads
// /dev/urandom. Either way /dev/urandom is opened once.
TEST_P(RefusedGetrandomRun, OpensUrandomOnceAndTriesGetrandomAsTheRulesSay) {
    if (const std::optional<std::string> why = test::whyStraceCannotReadKelvane()) {
        SKIP_OR_FAIL_IN_CI(*why);
    }
    const std::string tracePath = other_ / "trace";
    // LeakSanitizer cannot work under ptrace; in a build without it, the
    // variable is not read.
    ProcessOptions traced = options();
    const char* asan = std::getenv("ASAN_OPTIONS");
    traced.environment["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0";
    ProcessResult result = runProcess({"strace", "-f", "-qq", "-s", "0", "-e", "raw=getrandom",
                                       "-e", "trace=execve,getrandom,openat,read", "-o", tracePath,
                                       withoutGetrandomTool(), std::string("--errno=") + GetParam(),
                                       kelvaneBinary(), "-inSAN", san_, "-out", out_.path()},
                                      traced);
    if (result.status == 127 || (result.status != 0 && !test::pathExists(tracePath))) {
        SKIP_OR_FAIL_IN_CI("needs strace, allowed to trace: " + result.err);
    }
    ASSERT_EQ(result.status, 0) << result.err;
    const RandomCalls calls = randomCallsAfterExec(readFile(tracePath), kelvaneBinary());
    EXPECT_EQ(calls.urandomOpens, 1);
    // A run makes at least one request for each prime and one for OpenSSL's seed.
    EXPECT_GE(calls.urandomReads, 5);
    if (std::string(GetParam()) == "ENOSYS") {
        EXPECT_EQ(calls.getrandom, 1);
    } else {
        EXPECT_EQ(calls.getrandom, calls.urandomReads);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedGetrandomRun, ::testing::Values("ENOSYS", "EPERM", "EIO"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

}  // namespace
}  // namespace kelvane
