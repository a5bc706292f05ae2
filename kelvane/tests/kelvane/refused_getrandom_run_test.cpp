// Whole runs of the built binary where getrandom is refused: missing (ENOSYS,
// as on a kernel before 3.17), denied (EPERM, as under a seccomp policy) or
// failing (EIO, as under fault injection). Keys and the blinding of both
// signatures then come from /dev/urandom, opened once; without it too, every
// worker's draw fails, and the run ends at the CA key with one fatal line and
// touches no file.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ci.h"
#include "expected_output.h"
#include "getrandom_denial.h"
#include "process.h"
#include "sound_output_set.h"
#include "strace_reach.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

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

TEST_P(RefusedGetrandomRun, WritesTheUsualLinesAndFourFilesThatVerify) {
    const ProcessResult usual = usualRun();
    ASSERT_EQ(usual.status, 0) << usual.err;
    const ProcessResult result = run({});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, usual.out);
    EXPECT_EQ(maskTimestamps(result.err), maskTimestamps(usual.err));
    EXPECT_EQ(result.out, test::expectedStdout(out_.path(), san_));
    EXPECT_EQ(maskTimestamps(result.err), test::createdLines(out_.path()));
    test::expectSoundOutputSet(out_.path());
}

// Earlier files in the output directory stay as they are: same bytes, same
// modification time. Several times, since the key search's workers may be
// anywhere in their draws when the first of them fails.
TEST_P(RefusedGetrandomRun, WithoutUrandomEndsAtTheCaKeyAndTouchesNoFile) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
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
        EXPECT_EQ(result.out, test::expectedStdout(out_.path(), san_, test::Through::ca));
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
        EXPECT_EQ(result.out, test::expectedStdout(out_.path(), san_, test::Through::ca));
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
    // A call that another thread interrupted comes in two lines, "PID call(args
    // <unfinished ...>" and "PID <... call resumed>...) = result": the call is
    // counted from its first line, and the open's descriptor read from the
    // line that ends it.
    std::string openPid;
    const auto descriptorOf = [](const std::string& line) {
        return " read(" + line.substr(line.rfind("= ") + 2) + ",";
    };
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (!started) {
            started = line.find("execve(\"" + program + "\"") != std::string::npos;
            continue;
        }
        const std::string pid = line.substr(0, line.find(' '));
        if (line.find("resumed>") != std::string::npos) {
            if (!openPid.empty() && pid == openPid &&
                line.find("<... openat resumed>") != std::string::npos) {
                readPrefix = descriptorOf(line);
                openPid.clear();
            }
            continue;
        }
        if (line.find(" getrandom(") != std::string::npos) {
            // The C library's own request, whether its line ends or not.
            if (line.find(", 0x8, 0x1") == std::string::npos) {
                ++calls.getrandom;
            }
        } else if (line.find(" openat(AT_FDCWD, \"/dev/urandom\"") != std::string::npos) {
            ++calls.urandomOpens;
            if (line.find("<unfinished ...>") != std::string::npos) {
                openPid = pid;
            } else {
                readPrefix = descriptorOf(line);
            }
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
