// Whole runs whose keys are searched on worker threads: the same outputs on one
// CPU (no worker at all), on two, and on every CPU the machine allows. The
// fatal lines of a run met while the workers are still searching are in
// failed_run_test.cpp, and a random source that fails them all in
// refused_getrandom_run_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "allowed_cpu_list.h"
#include "ci.h"
#include "expected_output.h"
#include "process.h"
#include "rsa/key_pair_search.h"
#include "sound_output_set.h"
#include "strace_reach.h"
#include "temp_dir.h"
#include "thread_sanitizer.h"

namespace kelvane {
namespace {

using test::allowedCpus;
using test::cpuList;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

class KeySearchRun : public ::testing::Test {
  protected:
    void SetUp() override { writeFile(san_, "alpha.lan\n"); }

    // A run of the binary, under taskset when cpus is not empty, under strace
    // -f when tracePath is not empty.
    ProcessResult run(const std::string& cpus, const std::string& tracePath) {
        std::vector<std::string> argv;
        if (!tracePath.empty()) {
            argv = {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", tracePath};
        }
        if (!cpus.empty()) {
            argv.insert(argv.end(), {"taskset", "-c", cpus});
        }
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

    TempDir out_;
    TempDir input_;
    std::string san_ = input_ / "Vornel_SAN.txt";
};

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
        EXPECT_EQ(result.out, test::expectedStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(result.err), test::createdLines(out_.path()));
        EXPECT_EQ(test::permissionBits(out_ / "ca.key"), 0600u);
        EXPECT_EQ(test::permissionBits(out_ / "vornel.crt"), 0644u);
        test::expectSoundOutputSet(out_.path());
        if (haveStrace) {
            // Where there are workers, one thread more is started and joined
            // at once, so that joining binds the C library's TLS teardown
            // before any secret exists; ThreadSanitizer adds a thread of its
            // own to the first one started.
            const unsigned own = c.workers > 0 ? 1 + (test::kThreadSanitizer ? 1 : 0) : 0;
            // No other thread but the key search's workers: the address dumps
            // take helpers only on a machine with many links (64 each).
            EXPECT_EQ(threadsStarted(readFile(trace)), static_cast<int>(c.workers + own));
        }
    }
    if (whyUncounted) {
        SKIP_OR_FAIL_IN_CI(*whyUncounted);
    }
}

}  // namespace
}  // namespace kelvane
