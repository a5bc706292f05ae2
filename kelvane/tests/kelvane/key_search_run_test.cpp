// Whole runs whose keys are searched on worker threads: the same outputs on one
// CPU (no worker at all), on two, and on every CPU the machine allows; and
// each fatal line of a run, met while the workers are still searching, ends
// the run with status 1 and that line alone.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "base/openssl_handles.h"
#include "ci.h"
#include "getrandom_denial.h"
#include "openssl_test_handles.h"
#include "process.h"
#include "rsa/key_pair_search.h"
#include "strace_reach.h"
#include "temp_dir.h"
#include "thread_sanitizer.h"

namespace kelvane {
namespace {

using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

// The CPUs this process may use, in order.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

std::string cpuList(const std::vector<int>& cpus, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count && i < cpus.size(); ++i) {
        // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict inside
        // libstdc++ for "," + std::string.
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(cpus[i]);
    }
    return list;
}

X509Ptr certificateIn(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr keyIn(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
}

class KeySearchRun : public ::testing::Test {
  protected:
    void SetUp() override { writeFile(san_, "alpha.lan\n"); }

    // A run of the binary, under taskset when cpus is not empty, under strace
    // -f when tracePath is not empty.
    ProcessResult run(const std::string& cpus, const std::string& tracePath = "",
                      const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv;
        if (!tracePath.empty()) {
            argv = {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", tracePath};
        }
        if (!cpus.empty()) {
            argv.insert(argv.end(), {"taskset", "-c", cpus});
        }
        argv.insert(argv.end(), wrapper.begin(), wrapper.end());
        argv.insert(argv.end(), {kelvaneBinary(), "-out", out_.path(), "-inSAN", san_});
        ProcessOptions options;
        options.umask = 022;
        if (!tracePath.empty() && test::kAddressSanitizer) {
            // The leak check of AddressSanitizer cannot work under ptrace.
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.environment["ASAN_OPTIONS"] =
                std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        }
        return runProcess(argv, options);
    }

    std::string stdoutThrough(const std::string& lastBanner) const {
        const std::string text =
            "-------- Kelvane --------\n"
            "-------- Starting Certificate Creation --------\n"
            "Options: \n Output Directory: " +
            out_.path() + "\n Input SAN List: " + san_ +
            "\n"
            "-------- Creating CA Cert --------\n"
            "-------- Creating Server Cert --------\n"
            "-------- Certificate Creation Complete --------\n";
        return text.substr(0, text.find(lastBanner) + lastBanner.size() + 1);
    }
    std::string created(std::initializer_list<const char*> names) const {
        std::string lines;
        for (const char* name : names) {
            lines += "TS " + std::string(name) + " created at " + (out_ / name) + "\n";
        }
        return lines;
    }

    // The four files form one sound set: the server certificate verifies
    // under the CA's for TLS servers, and each key is its certificate's.
    void expectSoundFiles() {
        X509Ptr ca = certificateIn(out_ / "ca.crt");
        X509Ptr server = certificateIn(out_ / "vornel.crt");
        EvpPkeyPtr caKey = keyIn(out_ / "ca.key");
        EvpPkeyPtr serverKey = keyIn(out_ / "vornel.key");
        ASSERT_TRUE(ca && server && caKey && serverKey);
        X509StorePtr store(X509_STORE_new());
        ASSERT_EQ(X509_STORE_add_cert(store.get(), ca.get()), 1);
        X509StoreCtxPtr ctx(X509_STORE_CTX_new());
        ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), server.get(), nullptr), 1);
        ASSERT_EQ(X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER), 1);
        EXPECT_EQ(X509_verify_cert(ctx.get()), 1);
        EXPECT_EQ(X509_check_private_key(ca.get(), caKey.get()), 1);
        EXPECT_EQ(X509_check_private_key(server.get(), serverKey.get()), 1);
        for (EVP_PKEY* key : {caKey.get(), serverKey.get()}) {
            EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
            ASSERT_TRUE(check);
            EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
            EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
        }
    }

    TempDir out_;
    TempDir input_;
    std::string san_ = input_ / "Vornel_SAN.txt";
};

const std::string kCompletion = "-------- Certificate Creation Complete --------";
const std::string kCaBanner = "-------- Creating CA Cert --------";

// The threads a traced run started, from strace's clone lines.
int threadsStarted(const std::string& trace) {
    int threads = 0;
    for (std::size_t at = trace.find("CLONE_THREAD"); at != std::string::npos;
         at = trace.find("CLONE_THREAD", at + 1)) {
        ++threads;
    }
    return threads;
}

TEST_F(KeySearchRun, OneTwoAndEveryCpuGiveTheSameOutputs) {
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    struct Case {
        std::string cpus;  // for taskset; empty for all
        unsigned workers;
    };
    std::vector<Case> cases = {{cpuList(cpus, 1), 0}};
    if (cpus.size() >= 2) {
        cases.push_back({cpuList(cpus, 2), 2});
    }
    cases.push_back({"", cpus.size() <= 1
                             ? 0
                             : std::min(static_cast<unsigned>(cpus.size()), kMaxKeySearchWorkers)});
    // Without strace, or where it cannot read the binary, the outputs are
    // still checked; only the threads go uncounted.
    std::optional<std::string> whyUncounted;
    if (runProcess({"strace", "-V"}).status != 0) {
        whyUncounted = "strace is not installed, so the threads were not counted";
    } else if (const std::optional<std::string> why = test::whyStraceCannotReadKelvane()) {
        whyUncounted = *why + "; the threads were not counted";
    }
    const bool haveStrace = !whyUncounted;
    for (const Case& c : cases) {
        SCOPED_TRACE("CPUs " + (c.cpus.empty() ? std::string("all") : c.cpus));
        const std::string trace = input_ / "trace";
        ProcessResult result = run(c.cpus, haveStrace ? trace : "");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, stdoutThrough(kCompletion));
        EXPECT_EQ(maskTimestamps(result.err),
                  created({"ca.crt", "ca.key", "vornel.crt", "vornel.key"}));
        EXPECT_EQ(test::permissionBits(out_ / "ca.key"), 0600u);
        EXPECT_EQ(test::permissionBits(out_ / "vornel.crt"), 0644u);
        expectSoundFiles();
        if (haveStrace) {
            // ThreadSanitizer adds a thread of its own to the first one started.
            const unsigned own = test::kThreadSanitizer && c.workers > 0 ? 1 : 0;
            EXPECT_EQ(threadsStarted(readFile(trace)), static_cast<int>(c.workers + own));
        }
    }
    if (whyUncounted) {
        SKIP_OR_FAIL_IN_CI(*whyUncounted);
    }
}

struct FatalPath {
    const char* what;
    const char* directoryInPlace;  // a directory made where this file goes
    const char* nullDevice;        // a symbolic link to /dev/null made in place of this file
    const char* lastBanner;
    std::vector<const char*> created;
    std::string fatalLine;  // after "TS ", the output directory written as OUT
};

void PrintTo(const FatalPath& c, std::ostream* out) {
    *out << c.what;
}

class FatalWithWorkers : public KeySearchRun, public ::testing::WithParamInterface<FatalPath> {};

// Several times each, since the workers may be anywhere in their search.
TEST_P(FatalWithWorkers, EndsWithStatusOneAndItsLine) {
    const FatalPath& c = GetParam();
    std::string fatalLine = c.fatalLine;
    if (std::size_t at = fatalLine.find("OUT"); at != std::string::npos) {
        fatalLine.replace(at, 3, out_.path());
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        for (const char* name : {"ca.crt", "ca.key", "vornel.crt", "vornel.key"}) {
            ::unlink((out_ / name).c_str());
            ::rmdir((out_ / name).c_str());
        }
        if (c.directoryInPlace != nullptr) {
            ASSERT_EQ(::mkdir((out_ / c.directoryInPlace).c_str(), 0755), 0);
        }
        if (c.nullDevice != nullptr) {
            ASSERT_EQ(::symlink("/dev/null", (out_ / c.nullDevice).c_str()), 0);
        }
        ProcessResult result = run("");
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, stdoutThrough(c.lastBanner));
        std::string expected;
        for (const char* name : c.created) {
            expected += created({name});
        }
        EXPECT_EQ(maskTimestamps(result.err), expected + "TS " + fatalLine + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFile, FatalWithWorkers,
    ::testing::Values(
        FatalPath{"CaCrtIsADirectory",
                  "ca.crt",
                  nullptr,
                  "-------- Creating CA Cert --------",
                  {},
                  "Create ca.crt failed: open OUT/ca.crt: is a directory"},
        FatalPath{"CaKeyIsADirectory",
                  "ca.key",
                  nullptr,
                  "-------- Creating CA Cert --------",
                  {"ca.crt"},
                  "Create ca.key failed: open OUT/ca.key: is a directory"},
        FatalPath{"VornelCrtIsADirectory",
                  "vornel.crt",
                  nullptr,
                  "-------- Creating Server Cert --------",
                  {"ca.crt", "ca.key"},
                  "Create vornel.crt failed: open OUT/vornel.crt: is a directory"},
        FatalPath{"VornelKeyIsADirectory",
                  "vornel.key",
                  nullptr,
                  "-------- Creating Server Cert --------",
                  {"ca.crt", "ca.key", "vornel.crt"},
                  "create vornel.key failed: open OUT/vornel.key: is a directory"},
        // The CA's files go to /dev/null, so reading them back finds nothing.
        FatalPath{"CaCrtReadsBackEmpty",
                  nullptr,
                  "ca.crt",
                  "-------- Creating Server Cert --------",
                  {"ca.crt", "ca.key"},
                  "Error loading ca cert: tls: failed to find any PEM data in certificate input"},
        FatalPath{"CaKeyReadsBackEmpty",
                  nullptr,
                  "ca.key",
                  "-------- Creating Server Cert --------",
                  {"ca.crt", "ca.key"},
                  "Error loading ca cert: tls: failed to find any PEM data in key input"}),
    [](const ::testing::TestParamInfo<FatalPath>& param) { return std::string(param.param.what); });

// Without getrandom and without /dev/urandom every worker's draw fails: the
// CA's search reports its error, the server's is never asked for.
TEST_F(KeySearchRun, AFailingRandomSourceEndsTheRunAtTheCaKey) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        ProcessResult result = run("", "", {test::withoutGetrandomTool(), "--without-urandom"});
        if (result.status == 77) {
            SKIP_OR_FAIL_IN_CI("a private mount namespace is refused here: " + result.err);
        }
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, stdoutThrough(kCaBanner));
        EXPECT_EQ(maskTimestamps(result.err),
                  "TS Generate ca key failed: open /dev/urandom: no such file or directory\n");
        EXPECT_FALSE(test::pathExists(out_ / "ca.crt"));
    }
}

}  // namespace
}  // namespace kelvane
