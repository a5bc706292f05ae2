// Whole runs under limits that threads beside the key search used to break,
// each on one CPU and on every CPU the machine allows: what a run writes, and
// the names and addresses its certificate carries, do not depend on the
// number of CPUs.
#include <time.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "allowed_cpu_list.h"
#include "ci.h"
#include "expected_output.h"
#include "local_time_zone.h"
#include "network_namespaces.h"
#include "process.h"
#include "sound_output_set.h"
#include "subject_alt_names.h"
#include "temp_dir.h"
#include "thread_sanitizer.h"

namespace kelvane {
namespace {

using test::createdLines;
using test::expectedStdout;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

// The first CPU the process may use, as a taskset list, and "" for all.
std::vector<std::string> oneAndAllCpus() {
    const std::vector<int> cpus = test::allowedCpus();
    if (cpus.empty()) {
        return {""};
    }
    return {test::cpuList(cpus, 1), ""};
}

std::string cpusName(const std::string& cpus) {
    return "CPUs " + (cpus.empty() ? std::string("all") : cpus);
}

// `limits` (shell ulimit options) set, then kelvane run under taskset with
// cpus ("" for all), through prefix (a command that runs the rest). Whatever
// descriptors the test inherited beyond the three standard ones (ctest keeps
// some) are closed first, so that a limit on descriptors leaves the run what
// it leaves a user's run.
ProcessResult runLimited(const std::vector<std::string>& prefix, const std::string& limits,
                         const std::string& cpus, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"bash", "-c",
                             "for fd in /proc/$$/fd/*; do fd=${fd##*/}; "
                             "if [ \"$fd\" -gt 2 ]; then eval \"exec $fd>&-\" 2>/dev/null; fi; "
                             "done; " +
                                 limits + " && exec \"$@\"",
                             "bash"});
    if (!cpus.empty()) {
        argv.insert(argv.end(), {"taskset", "-c", cpus});
    }
    argv.push_back(kelvaneBinary());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, options);
}

// "YYYY/MM/DD HH" of when, in the process's time zone.
std::string localHour(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H", &local);
    return text;
}

// Five descriptors. UndefinedBehaviorSanitizer's runtime checks that a
// vtable's memory can be read by writing it into a pipe of its own, so a build
// with it needs two more.
#ifdef KELVANE_UNDEFINED_SANITIZER
constexpr char kDescriptorLimit[] = "ulimit -n 7";
#else
constexpr char kDescriptorLimit[] = "ulimit -n 5";
#endif

// With five descriptors, the run's listing of the interfaces and its reading
// of the time zone each still get theirs, on one CPU as on all: the
// certificate names every address of the machine, and every log line carries
// the local hour (New York's is never UTC's).
TEST(CpuCountRun, FiveDescriptorsGiveEveryAddressAndLocalHours) {
    if (const std::string why = test::namespacesUnavailable(); !why.empty()) {
        SKIP_OR_FAIL_IN_CI(why);
    }
    const std::vector<std::string> machine = {
        "unshare", "-un", std::string(KELVANE_FIXTURES_DIR) + "/typical_machine.sh"};
    const std::vector<std::string> expectedNames = {
        "DNS:node7",
        "DNS:localhost",
        "DNS:alpha.lan",
        "IP:7F 00 00 01",
        "IP:00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
        "IP:C0 A8 01 14",
        "IP:FE 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
        "IP:AC 11 00 01",
        "IP:7F 00 00 01",
    };
    const char kZone[] = "America/New_York";
    for (const std::string& cpus : oneAndAllCpus()) {
        SCOPED_TRACE(cpusName(cpus));
        TempDir input;
        TempDir out;
        const std::string san = input / "Vornel_SAN.txt";
        writeFile(san, "alpha.lan\n");
        ProcessOptions options;
        options.umask = 022;
        options.environment["TZ"] = kZone;
        const std::time_t before = std::time(nullptr);
        const ProcessResult result = runLimited(machine, kDescriptorLimit, cpus,
                                                {"-out", out.path(), "-inSAN", san}, options);
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expectedStdout(out.path(), san));
        EXPECT_EQ(maskTimestamps(result.err), createdLines(out.path()));
        test::expectSoundOutputSet(out.path());
        EXPECT_EQ(test::subjectAltNamesOf(out / "vornel.crt"), expectedNames);

        const test::LocalTimeZone zone(kZone);
        const std::string hours[] = {localHour(before), localHour(after)};
        std::size_t lines = 0;
        for (std::size_t at = 0; at < result.err.size();) {
            const std::size_t end = result.err.find('\n', at);
            const std::string line = result.err.substr(at, end - at);
            EXPECT_TRUE(line.starts_with(hours[0]) || line.starts_with(hours[1]))
                << line << " (local hour " << hours[0] << ")";
            ++lines;
            at = end == std::string::npos ? result.err.size() : end + 1;
        }
        EXPECT_EQ(lines, 4u);
    }
}

// A SAN list inside the output directory, ca.crt itself: the server step reads
// it after the CA step has written it, so the names are the lines of this
// run's ca.crt, never those of the file that stood there before.
TEST(CpuCountRun, ASanListInTheOutputDirectoryIsReadAfterTheCaIsWritten) {
    for (const std::string& cpus : oneAndAllCpus()) {
        SCOPED_TRACE(cpusName(cpus));
        TempDir out;
        const std::string san = out / "ca.crt";
        writeFile(san, "before.lan\n");
        std::vector<std::string> argv;
        if (!cpus.empty()) {
            argv = {"taskset", "-c", cpus};
        }
        argv.insert(argv.end(), {kelvaneBinary(), "-out", out.path(), "-inSAN", san});
        ProcessOptions options;
        options.umask = 022;
        const ProcessResult result = runProcess(argv, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expectedStdout(out.path(), san));
        EXPECT_EQ(maskTimestamps(result.err), createdLines(out.path()));
        test::expectSoundOutputSet(out.path());

        const std::string written = readFile(san);
        ASSERT_TRUE(written.starts_with("-----BEGIN CERTIFICATE-----\n")) << written;
        std::vector<std::string> expected;
        for (std::size_t at = 0; at < written.size();) {
            const std::size_t end = written.find('\n', at);
            expected.push_back("DNS:" + written.substr(at, end - at));
            at = end == std::string::npos ? written.size() : end + 1;
        }
        std::vector<std::string> names = test::subjectAltNamesOf(out / "vornel.crt");
        ASSERT_GE(names.size(), 2u + expected.size());
        EXPECT_EQ(names[1], "DNS:localhost");
        names = std::vector<std::string>(names.begin() + 2,
                                         names.begin() + 2 + static_cast<long>(expected.size()));
        EXPECT_EQ(names, expected);
    }
}

// Under an address-space limit the search's workers may run out of memory
// where the run's own thread alone does not: how many of them start, and when
// one fails, depends on the CPUs and the moment. What does not: on one CPU a
// run under a limit that it fits succeeds, and on all CPUs, under the same
// limits, a run either succeeds or ends on one fatal line that names the cause,
// "Out of memory" or OpenSSL's reason, never "unknown error".
TEST(CpuCountRun, AWorkerThatRunsOutOfMemoryNamesTheCause) {
    if (test::kAddressSanitizer || test::kThreadSanitizer) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
    }
    const std::vector<std::string> cpuSets = oneAndAllCpus();
    TempDir input;
    const std::string san = input / "missing.txt";
    const auto runUnder = [&](unsigned kib, const std::string& cpus, const std::string& out) {
        return runLimited({}, "ulimit -v " + std::to_string(kib), cpus,
                          {"-out", out, "-inSAN", san});
    };
    // The least limit, in steps of 1 MiB, that a run on one CPU fits.
    unsigned fits = 0;
    for (unsigned kib = 8 * 1024; kib <= 64 * 1024 && fits == 0; kib += 1024) {
        TempDir out;
        if (runUnder(kib, cpuSets.front(), out.path()).status == 0) {
            fits = kib;
        }
    }
    ASSERT_NE(fits, 0u) << "no run on one CPU fitted 64 MiB of address space";
    // From there up, past what a few workers' stacks (8 MiB each) and arenas
    // take.
    for (unsigned kib = fits; kib <= fits + 48 * 1024; kib += 2048) {
        for (const std::string& cpus : cpuSets) {
            SCOPED_TRACE(cpusName(cpus) + ", " + std::to_string(kib) + " KiB");
            TempDir out;
            const ProcessResult result = runUnder(kib, cpus, out.path());
            const std::string err = maskTimestamps(result.err);
            EXPECT_EQ(err.find("unknown error"), std::string::npos) << err;
            if (cpus == cpuSets.front()) {
                EXPECT_EQ(result.status, 0) << err;
                continue;
            }
            if (result.status == 0) {
                test::expectSoundOutputSet(out.path());
                continue;
            }
            EXPECT_EQ(result.status, 1) << err;
            // The SAN list's line, any "created at" lines, then one fatal line.
            const std::size_t last = err.rfind("TS ");
            ASSERT_NE(last, std::string::npos) << err;
            const std::string fatalLine = err.substr(last);
            const bool outOfMemory = fatalLine == "TS Out of memory\n";
            // Whichever step ran out ("Generate ca key failed: ", "Create ca
            // failed: ", ...), followed by the reason.
            const std::size_t failed = fatalLine.find(" failed: ");
            const bool namedReason = failed != std::string::npos &&
                                     fatalLine.size() > failed + std::string(" failed: \n").size();
            EXPECT_TRUE(outOfMemory || namedReason) << err;
            EXPECT_EQ(err.find("Out of memory"), err.rfind("Out of memory")) << err;
        }
    }
}

}  // namespace
}  // namespace kelvane
