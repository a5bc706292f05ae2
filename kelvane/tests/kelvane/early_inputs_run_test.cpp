// Whole runs whose interface addresses may be listed while the CA key is
// searched: on one CPU, on two and on every CPU the machine allows, every
// write of the run comes in the same order, the SAN list's line in the server
// step, and a run that fails in the CA step writes nothing of the server's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "allowed_cpu_list.h"
#include "expected_output.h"
#include "process.h"
#include "sound_output_set.h"
#include "subject_alt_names.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::createdLines;
using test::expectedStdout;
using test::expectSoundOutputSet;
using test::kCompletionBanner;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::outputPath;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using test::Through;
using test::writeFile;

// taskset lists of the first CPU, the first two, and "" for all of them.
std::vector<std::string> cpuSets() {
    const std::vector<int> cpus = test::allowedCpus();
    std::vector<std::string> sets;
    if (!cpus.empty()) {
        sets.push_back(test::cpuList(cpus, 1));
    }
    if (cpus.size() >= 2) {
        sets.push_back(test::cpuList(cpus, 2));
    }
    sets.emplace_back();
    return sets;
}

// A run under taskset with the CPU list cpus ("" for all of them), every
// write recorded.
ProcessResult runOn(const std::string& cpus, const std::string& out, const std::string& san) {
    std::vector<std::string> argv;
    if (!cpus.empty()) {
        argv = {"taskset", "-c", cpus};
    }
    argv.insert(argv.end(), {kelvaneBinary(), "-out", out, "-inSAN", san});
    ProcessOptions options;
    options.umask = 022;
    options.recordWrites = true;
    return runProcess(argv, options);
}

// The run's writes, in order, timestamps masked: all of them (the two
// streams interleaved as written), or those of one stream (a log line is the
// write that begins with a timestamp; the banners and the options summary
// never do).
enum class Writes { all, out, err };
std::string writesOf(const ProcessResult& result, Writes which) {
    std::string text;
    for (const std::string& write : result.writes) {
        const std::string masked = maskTimestamps(write);
        const bool logged = masked.rfind("TS ", 0) == 0;
        if (which == Writes::all || (which == Writes::err) == logged) {
            text += masked;
        }
    }
    return text;
}

// Standard output from the end of `from` to the end of `to`.
std::string stdoutBetween(const std::string& out, const std::string& san, Through from,
                          Through to) {
    return expectedStdout(out, san, to).substr(expectedStdout(out, san, from).size());
}

const char kMissingLine[] =
    "Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names";

// The SAN list's line of the server step comes after the server banner and
// before vornel.crt, as when the list is read there, whatever the CPUs.
TEST(EarlyInputsRun, TheSanListsLineKeepsItsPlaceInTheServerStep) {
    TempDir input;
    const std::string longLine(70000, 'x');
    const std::string tooLong = input / "too_long.txt";
    writeFile(tooLong, "alpha.lan\n" + longLine + "\nbeta.lan\n");
    const std::string missing = input / "missing.txt";
    struct Case {
        const char* what;
        std::string san;
        std::string sanShown;                 // in the options summary
        std::string driverLine;               // the run driver's line before the options, if any
        std::string serverLine;               // the server step's line about the list
        std::vector<std::string> extraNames;  // the list's names in the certificate
    } cases[] = {
        {"missing",
         missing,
         "",
         test::sanMissingLine(missing),
         "TS " + std::string(kMissingLine) + "\n",
         {}},
        {"a line too long",
         tooLong,
         tooLong,
         "",
         "TS Error reading " + tooLong +
             " certificates will be created without Subject Alternate Names: line reader: "
             "token too long\n",
         {"alpha.lan"}},
    };
    for (const std::string& cpus : cpuSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE("CPUs " + (cpus.empty() ? std::string("all") : cpus) + ", SAN list " +
                         c.what);
            TempDir out;
            const ProcessResult result = runOn(cpus, out.path(), c.san);
            EXPECT_EQ(result.status, 0) << writesOf(result, Writes::all);
            EXPECT_EQ(writesOf(result, Writes::out), expectedStdout(out.path(), c.sanShown));
            EXPECT_EQ(writesOf(result, Writes::err),
                      c.driverLine + createdLines(out.path(), {"ca.crt", "ca.key"}) + c.serverLine +
                          createdLines(out.path(), {"vornel.crt", "vornel.key"}));
            // The two streams interleaved as written: the SAN list's line in
            // one write of its own, after the server banner and before
            // vornel.crt.
            const std::string& san = c.sanShown;
            EXPECT_EQ(writesOf(result, Writes::all),
                      expectedStdout(out.path(), san, Through::start) + c.driverLine +
                          stdoutBetween(out.path(), san, Through::start, Through::ca) +
                          createdLines(out.path(), {"ca.crt", "ca.key"}) +
                          stdoutBetween(out.path(), san, Through::ca, Through::server) +
                          c.serverLine + createdLines(out.path(), {"vornel.crt", "vornel.key"}) +
                          kCompletionBanner);
            EXPECT_EQ(std::count_if(result.writes.begin(), result.writes.end(),
                                    [&](const std::string& write) {
                                        return maskTimestamps(write) == c.serverLine;
                                    }),
                      1);
            expectSoundOutputSet(out.path());
            const std::vector<std::string> names = test::dnsNamesOf(out / "vornel.crt");
            ASSERT_GE(names.size(), 2u);
            EXPECT_EQ(names[1], "localhost");
            EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), c.extraNames);
        }
    }
}

// A run whose CA step fails ends with that step's fatal line: the SAN list's
// line, which the server step would have written, never appears, even where
// the list was read while the CA key was searched.
TEST(EarlyInputsRun, ARunThatFailsInTheCaStepWritesNothingGathered) {
    TempDir input;
    const std::string tooLong = input / "too_long.txt";
    writeFile(tooLong, "alpha.lan\n" + std::string(70000, 'x') + "\n");
    for (const std::string& cpus : cpuSets()) {
        for (const char* inTheWay : {"ca.crt", "ca.key"}) {
            SCOPED_TRACE("CPUs " + (cpus.empty() ? std::string("all") : cpus) + ", " + inTheWay +
                         " a directory");
            TempDir out;
            ASSERT_EQ(::mkdir((out / inTheWay).c_str(), 0755), 0);
            const ProcessResult result = runOn(cpus, out.path(), tooLong);
            EXPECT_EQ(result.status, 1) << writesOf(result, Writes::all);
            const std::string name(inTheWay);
            const bool keyInTheWay = name == "ca.key";
            const std::string created = keyInTheWay ? createdLines(out.path(), {"ca.crt"}) : "";
            const std::string fatalLine = "TS Create " + name + " failed: open " +
                                          outputPath(out.path(), name) + ": is a directory\n";
            EXPECT_EQ(writesOf(result, Writes::out),
                      expectedStdout(out.path(), tooLong, Through::ca));
            EXPECT_EQ(writesOf(result, Writes::err), created + fatalLine);
            EXPECT_EQ(writesOf(result, Writes::all),
                      expectedStdout(out.path(), tooLong, Through::ca) + created + fatalLine);
            if (keyInTheWay) {
                expectSoundOutputSet(out.path(), {"ca.crt"});
            }
        }
    }
}

}  // namespace
}  // namespace kelvane
