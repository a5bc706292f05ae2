// Runs of the built binary whose system calls fail where strace makes them
// fail: fsync and close of each output file, and recvmsg of the interface
// listing. Each run has a machine of its own (new UTS, network, mount and PID
// namespaces): a loopback link that is up and a veth link with 10.9.0.1. The
// PID namespace ends every process of the run with strace, so a run that
// hangs is killed at its deadline, not left behind.
//
// strace traces the binary, which makes itself non-dumpable, only as root, and
// only root may make the namespaces.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address_sanitizer.h"
#include "ci.h"
#include "expected_output.h"
#include "process.h"
#include "sound_output_set.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::createdLines;
using test::expectedStdout;
using test::expectSoundOutputSet;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using test::Through;
using test::writeFile;

// How long a run may take before it counts as hung: far beyond a run under
// strace on a loaded machine, with sanitizers.
const char* const kDeadlineSeconds = "120";
// The status of timeout -s KILL when the deadline ended the run.
constexpr int kTimedOut = 128 + 9;

const char* const kMachine =
    "ip link set lo up && ip link add v0 type veth peer name v1 && "
    "ip addr add 10.9.0.1/24 dev v0";

class InjectedFailureRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            SKIP_OR_FAIL_IN_CI(
                "needs root: strace traces the non-dumpable binary only as root, and the run's "
                "namespaces need root too");
        }
        ProcessResult probe =
            runProcess({"unshare", "-unpm", "--fork", "--kill-child", "--mount-proc", "sh", "-c",
                        std::string(kMachine) + " && strace -qq -o /dev/null true"});
        if (probe.status != 0) {
            SKIP_OR_FAIL_IN_CI("cannot make the run's namespaces or trace in them (status " +
                               std::to_string(probe.status) + "): " + probe.err);
        }
        writeFile(san_, "alpha.lan\n");
    }

    // A run under strace, which fails the system call `syscall` as `injection`
    // says (not at all when it is empty), only where it names `path` when that
    // is given.
    ProcessResult run(const std::string& syscall, const std::string& injection,
                      const std::optional<std::string>& path = std::nullopt) {
        std::vector<std::string> argv = {
            "timeout",      "-s",       "KILL",   kDeadlineSeconds,
            "unshare",      "-unpm",    "--fork", "--kill-child",
            "--mount-proc", "sh",       "-c",     std::string(kMachine) + " && exec \"$@\"",
            "sh",           "strace",   "-f",     "-qq",
            "-o",           "/dev/null"};
        if (path) {
            argv.insert(argv.end(), {"-P", *path});
        }
        argv.insert(argv.end(), {"-e", "trace=" + syscall});
        if (!injection.empty()) {
            argv.insert(argv.end(), {"-e", "inject=" + syscall + ":" + injection});
        }
        argv.insert(argv.end(), {kelvaneBinary(), "-out", out_.path(), "-inSAN", san_});
        ProcessOptions options;
        options.umask = 022;
        if (test::kAddressSanitizer) {
            // The leak check of AddressSanitizer cannot work under ptrace.
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.environment["ASAN_OPTIONS"] =
                std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        }
        return runProcess(argv, options);
    }

    // The IP addresses of vornel.crt's subjectAltName, as OpenSSL prints them.
    std::vector<std::string> serverAddresses() const {
        ProcessResult shown = runProcess(
            {"openssl", "x509", "-in", out_ / "vornel.crt", "-noout", "-ext", "subjectAltName"});
        EXPECT_EQ(shown.status, 0) << shown.err;
        std::vector<std::string> addresses;
        const std::string mark = "IP Address:";
        for (std::size_t at = shown.out.find(mark); at != std::string::npos;
             at = shown.out.find(mark, at)) {
            at += mark.size();
            const std::size_t end = shown.out.find_first_of(",\n", at);
            addresses.push_back(shown.out.substr(at, end - at));
        }
        return addresses;
    }

    TempDir out_;
    TempDir input_;
    std::string san_ = input_ / "san.txt";
};

// A file that cannot be flushed to its device, or whose close fails, is not
// created: the run ends with the step's fatal line naming the call, and
// reports no file after it.
TEST_F(InjectedFailureRun, AFailedFsyncOrCloseIsFatalAndTheFileIsNotReportedCreated) {
    struct Step {
        const char* file;
        const char* fatalPrefix;
        Through reached;
    } steps[] = {
        {"ca.crt", "Create ca.crt failed: ", Through::ca},
        {"ca.key", "Create ca.key failed: ", Through::ca},
        {"vornel.crt", "Create vornel.crt failed: ", Through::server},
        {"vornel.key", "create vornel.key failed: ", Through::server},
    };
    for (const char* syscall : {"fsync", "close"}) {
        std::string before;  // the created lines of the files written earlier
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(syscall) + " of " + step.file + " fails with EIO");
            const std::string path = out_ / step.file;
            ProcessResult result = run(syscall, "error=EIO", path);
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_EQ(result.out, expectedStdout(out_.path(), san_, step.reached));
            EXPECT_EQ(maskTimestamps(result.err), before + "TS " + step.fatalPrefix + syscall +
                                                      " " + path + ": input/output error\n");
            before += createdLines(out_.path(), {step.file});
        }
    }
}

// A close interrupted by a signal has still released the descriptor, and
// after a successful fsync nothing is lost: the run goes on.
TEST_F(InjectedFailureRun, AnInterruptedCloseIsNoFailure) {
    for (const char* file : {"ca.crt", "vornel.key"}) {
        SCOPED_TRACE(std::string("close of ") + file + " fails with EINTR");
        ProcessResult result = run("close", "error=EINTR", out_ / file);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expectedStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(result.err), createdLines(out_.path()));
        expectSoundOutputSet(out_.path());
    }
}

// A receive error of the netlink socket, once (at the first datagram's peek,
// or at its read after the peek) or for good, or a send of a request that
// fails or is cut short (the kernel gets none of it, so no reply will come),
// fails the listing of the interfaces, which then gives no address: the
// certificate holds 127.0.0.1 alone, and the run neither hangs nor fails.
TEST_F(InjectedFailureRun, AFailedExchangeOfTheInterfaceListingLeaves127001Alone) {
    ProcessResult plain = run("recvmsg", "");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> all = serverAddresses();
    EXPECT_NE(std::find(all.begin(), all.end(), "10.9.0.1"), all.end())
        << "the run's machine has 10.9.0.1";

    const std::pair<const char*, const char*> failures[] = {
        {"recvmsg", "error=ENOBUFS:when=1"},
        {"recvmsg", "error=ENOBUFS:when=2"},
        {"recvmsg", "error=ENOBUFS"},
        {"recvmsg", "error=EIO"},
        {"sendto", "error=ENOBUFS"},
        {"sendto", "retval=1"},  // one octet of the request sent
    };
    for (const auto& [syscall, injection] : failures) {
        SCOPED_TRACE(std::string(syscall) + " fails: " + injection);
        ProcessResult result = run(syscall, injection);
        ASSERT_NE(result.status, kTimedOut) << "the run hung";
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expectedStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(result.err), createdLines(out_.path()));
        expectSoundOutputSet(out_.path());
        EXPECT_EQ(serverAddresses(), std::vector<std::string>{"127.0.0.1"});
    }
}

}  // namespace
}  // namespace kelvane
