/*
 * Checks the command line at two levels. applyCommandLine runs in this process with fixed
 * defaults: it stores the two options in the globals OutCertDirectory and InVornelSan, and its
 * outcome says whether to proceed or which error line and usage text to print. setFlags runs in a
 * child, because a help request or an error ends the process with status 2; there the defaults
 * come from the executable's path and the working directory.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "expected_usage.h"
#include "frontend/options.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::expectedUsage;
using test::maskTimestamps;
using test::runInChildWithResult;
using test::TempDir;

const std::string kSanDefault = "/opt/k/bin/Vornel_SAN.txt";
const std::string kOutDefault = "/home/u";

// Built from the two constants above, which have to stay before it: within one source file such
// objects are initialized in the order of their definition.
const std::string kUsage = expectedUsage("kelvane", kSanDefault, kOutDefault);

// A case holds either both globals or an error line, not a mixture; parsed and ends build the two
// kinds, and the loop chooses its checks by whether errorLine is set.
struct CommandLineCase {
    std::vector<std::string> argv;
    // Either the globals after parsing...
    std::optional<std::string> out;
    std::optional<std::string> san;
    // ...or what ends the process with status 2: the error line (empty for a
    // help request); the usage text follows it.
    std::optional<std::string> errorLine;
};

CommandLineCase parsed(std::vector<std::string> argv, std::string out, std::string san) {
    return {std::move(argv), std::move(out), std::move(san), std::nullopt};
}
CommandLineCase ends(std::vector<std::string> argv, std::string errorLine) {
    return {std::move(argv), std::nullopt, std::nullopt, std::move(errorLine)};
}

// One dash or two mean the same, and the last value given wins. An option without "=" takes the
// next argument as its value whatever it looks like, so "-out -inSAN" sets the directory to
// "-inSAN". Only the first "=" separates, so "-out==x" gives "=x". Arguments are taken in order
// and the first help request or error decides: "-h -x" is help, "-x -h" an error.
TEST(CommandLine, TableOfArgumentVectors) {
    const std::string& O = kOutDefault;
    const std::string& S = kSanDefault;
    const CommandLineCase cases[] = {
        parsed({"kelvane"}, O, S),
        parsed({"kelvane", "-out", "/x"}, "/x", S),
        parsed({"kelvane", "-out=/x"}, "/x", S),
        parsed({"kelvane", "--out", "/x"}, "/x", S),
        parsed({"kelvane", "--out=/x"}, "/x", S),
        parsed({"kelvane", "-inSAN", "/s", "--out=/x"}, "/x", "/s"),
        parsed({"kelvane", "-out", "-inSAN"}, "-inSAN", S),
        parsed({"kelvane", "-out", "--"}, "--", S),
        parsed({"kelvane", "-out", "-"}, "-", S),
        parsed({"kelvane", "-out", ""}, "", S),
        parsed({"kelvane", "-out="}, "", S),
        parsed({"kelvane", "-out=a=b"}, "a=b", S),
        parsed({"kelvane", "-out==x"}, "=x", S),
        parsed({"kelvane", "-inSAN= ~/$HOME/s "}, O, " ~/$HOME/s "),
        parsed({"kelvane", "-out", "/a", "-out", "/b"}, "/b", S),
        parsed({"kelvane", "-out=/a", "--out", "/b", "-inSAN=/s1", "-inSAN", "/s2"}, "/b", "/s2"),
        // Option processing stops at the first non-option, a lone "-" and "--".
        parsed({"kelvane", "extra", "-out", "/x"}, O, S),
        parsed({"kelvane", "-", "-out", "/x"}, O, S),
        parsed({"kelvane", "--", "-out", "/x"}, O, S),
        parsed({"kelvane", "-out", "/x", "rest", "-bogus", "-h"}, "/x", S),
        parsed({"kelvane", "-out", "/x", "--", "-h"}, "/x", S),
        parsed({"kelvane", ""}, O, S),
        // Help requests.
        ends({"kelvane", "-h"}, ""),
        ends({"kelvane", "-help"}, ""),
        ends({"kelvane", "--help"}, ""),
        ends({"kelvane", "--h"}, ""),
        ends({"kelvane", "-help=1"}, ""),
        ends({"kelvane", "-h="}, ""),
        ends({"kelvane", "-out", "/x", "-h"}, ""),
        ends({"kelvane", "-h", "-x"}, ""),
        // Errors.
        ends({"kelvane", "-out"}, "flag needs an argument: -out\n"),
        ends({"kelvane", "--inSAN"}, "flag needs an argument: -inSAN\n"),
        ends({"kelvane", "-out", "/x", "-inSAN"}, "flag needs an argument: -inSAN\n"),
        ends({"kelvane", "-x"}, "flag provided but not defined: -x\n"),
        ends({"kelvane", "-x=1"}, "flag provided but not defined: -x\n"),
        ends({"kelvane", "--Out=/x"}, "flag provided but not defined: -Out\n"),
        ends({"kelvane", "-o", "/x"}, "flag provided but not defined: -o\n"),
        ends({"kelvane", "-Help"}, "flag provided but not defined: -Help\n"),
        ends({"kelvane", "-x", "-h"}, "flag provided but not defined: -x\n"),
        ends({"kelvane", "-out", "/x", "-y", "-out", "/z"}, "flag provided but not defined: -y\n"),
        ends({"kelvane", "---out"}, "bad flag syntax: ---out\n"),
        ends({"kelvane", "-=x"}, "bad flag syntax: -=x\n"),
        ends({"kelvane", "--=x"}, "bad flag syntax: --=x\n"),
        ends({"kelvane", "-="}, "bad flag syntax: -=\n"),
        ends({"kelvane", "---"}, "bad flag syntax: ---\n"),
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.argv) {
            // The brackets keep empty arguments and spaces visible in a failure message.
            line += " [" + a + "]";
        }
        SCOPED_TRACE("argv:" + line);
        // Neither value may survive a successful parse: an option that is not given must be set to
        // its default, not left alone.
        InVornelSan = "stale";
        OutCertDirectory = "stale";
        CommandLineOutcome outcome = applyCommandLine(c.argv, kSanDefault, kOutDefault);
        if (c.errorLine) {
            EXPECT_FALSE(outcome.proceed);
            EXPECT_EQ(outcome.errorLine, *c.errorLine);
            EXPECT_EQ(outcome.usage, kUsage);
        } else {
            EXPECT_TRUE(outcome.proceed);
            EXPECT_EQ(OutCertDirectory, *c.out);
            EXPECT_EQ(InVornelSan, *c.san);
        }
    }
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
    CommandLineOutcome outcome = applyCommandLine({"./bin/k v", "-h"}, kSanDefault, kOutDefault);
    EXPECT_EQ(outcome.usage, expectedUsage("./bin/k v", kSanDefault, kOutDefault));
}

// Without a default, an option's description ends with no mention of one. The usage is spelled out
// here in full, independently of expectedUsage.
TEST(CommandLine, EmptyDefaultsAreNotShown) {
    CommandLineOutcome outcome = applyCommandLine({"kelvane", "-h"}, "", "");
    EXPECT_EQ(outcome.usage,
              "Usage of kelvane:\n"
              "  -inSAN string\n"
              "    \tInput file containing a list of Subject Alternate Names (line separated)\n"
              "  -out string\n"
              "    \tDirectory to output certificates to\n");
}

TEST(CommandLine, DefaultsAreQuoted) {
    CommandLineOutcome outcome =
        applyCommandLine({"kelvane", "-h"}, "/d\u00A0\"x\"/Vornel_SAN.txt", "/home/\xe9t\xe9");
    EXPECT_EQ(outcome.usage,
              expectedUsage("kelvane", R"(/d\u00a0\"x\"/Vornel_SAN.txt)", R"(/home/\xe9t\xe9)"));
}

// No program name and nothing to parse: the defaults stand, exactly as for the
// vector {""} that Linux 5.18 and later substitute for an empty one.
TEST(CommandLine, EmptyArgumentVectorLeavesTheDefaults) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        InVornelSan = OutCertDirectory = "stale";
        CommandLineOutcome outcome = applyCommandLine(argv, kSanDefault, kOutDefault);
        EXPECT_TRUE(outcome.proceed);
        EXPECT_EQ(OutCertDirectory, kOutDefault);
        EXPECT_EQ(InVornelSan, kSanDefault);
    }
    // The first element is taken as the program name even when empty, so the -h after it is still
    // parsed.
    EXPECT_EQ(applyCommandLine({"", "-h"}, kSanDefault, kOutDefault).usage,
              expectedUsage("", kSanDefault, kOutDefault));
}

// The working directory is reported with symbolic links resolved, so a temporary directory reached
// through a link would not compare equal without this. Gives an empty string on failure.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// setFlags in a child that starts in directory, with PWD unset: the globals as
// "out|san", and what it wrote.
test::ChildOutcome setFlagsIn(const std::string& directory, std::vector<std::string> argv,
                              const std::string& exePath, bool removeDirectory = false) {
    return runInChildWithResult([&] {
        ::unsetenv("PWD");
        // The child enters the directory before removing it: Linux lets an empty directory go
        // while a process is still in it, and asking for the working directory then fails with
        // ENOENT.
        if (::chdir(directory.c_str()) != 0 || (removeDirectory && ::rmdir(directory.c_str()))) {
            return std::string("setup failed");
        }
        // On help or an error this call does not return, and the result of the child stays empty.
        setFlags(argv, exePath);
        return OutCertDirectory + "|" + InVornelSan;
    });
}

TEST(SetFlags, DefaultsFromExecutableAndWorkingDirectory) {
    TempDir dir;
    const std::string here = realPath(dir.path());
    auto child = setFlagsIn(here, {"kelvane"}, "/opt/k/bin/kelvane");
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.result, here + "|/opt/k/bin/Vornel_SAN.txt");
    EXPECT_EQ(child.err, "");
}

// The default is then ../Vornel_SAN.txt, made absolute from the working directory: started in sub,
// it names the file in the directory above. At the root the ".." has nowhere to go and drops out.
TEST(SetFlags, WithoutExecutablePathTheSanListIsBesideTheWorkingDirectory) {
    TempDir dir;
    const std::string here = realPath(dir.path());
    ASSERT_EQ(::mkdir((here + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(setFlagsIn(here + "/sub", {"kelvane"}, "").result,
              here + "/sub|" + here + "/Vornel_SAN.txt");
    EXPECT_EQ(setFlagsIn("/", {"kelvane"}, "").result, "/|/Vornel_SAN.txt");
}

TEST(SetFlags, HelpAndErrorsEndWithStatusTwo) {
    TempDir dir;
    const std::string here = realPath(dir.path());
    auto help = setFlagsIn(here, {"kelvane", "--help"}, "/opt/k/bin/kelvane");
    EXPECT_EQ(help.status, 2);
    EXPECT_EQ(help.result, "");
    EXPECT_EQ(help.err, expectedUsage("kelvane", kSanDefault, here));

    auto error = setFlagsIn(here, {"kelvane", "-out"}, "/opt/k/bin/kelvane");
    EXPECT_EQ(error.status, 2);
    EXPECT_EQ(error.err,
              "flag needs an argument: -out\n" + expectedUsage("kelvane", kSanDefault, here));
}

// The failure is logged but does not end the run: the output directory is left empty, while the
// SAN list still gets its default from the executable's path.
TEST(SetFlags, RemovedWorkingDirectoryLeavesOutWithoutDefault) {
    TempDir dir;
    const std::string gone = realPath(dir.path()) + "/gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    auto child = setFlagsIn(gone, {"kelvane"}, "/opt/k/bin/kelvane", true);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.result, "|/opt/k/bin/Vornel_SAN.txt");
    EXPECT_EQ(maskTimestamps(child.err), "TS Error: getwd: no such file or directory\n");

    // The previous child removed the directory, so each further run needs it made anew.
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    auto help = setFlagsIn(gone, {"kelvane", "-h"}, "/opt/k/bin/kelvane", true);
    EXPECT_EQ(help.status, 2);
    // The defaults are worked out before the arguments are parsed, so the logged failure comes
    // ahead of the usage text even for a help request.
    EXPECT_EQ(maskTimestamps(help.err), "TS Error: getwd: no such file or directory\n" +
                                            expectedUsage("kelvane", kSanDefault, ""));

    // Without an executable path the default SAN list needs the working
    // directory too, and that second failure is logged as well.
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    auto both = setFlagsIn(gone, {"kelvane"}, "", true);
    EXPECT_EQ(both.result, "|");
    EXPECT_EQ(maskTimestamps(both.err),
              "TS Error: getwd: no such file or directory\n"
              "TS Error: getwd: no such file or directory\n");
}

}  // namespace
}  // namespace kelvane
