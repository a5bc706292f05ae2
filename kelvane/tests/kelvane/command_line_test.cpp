// The built binary as its users meet it: standard output, standard error (with
// timestamps masked) and exit status, byte for byte. Runs that get past the
// options summary go on into CA creation and server issuance, so for those only
// the front end's own lines are compared: the first five lines of standard
// output, the first lines of standard error, and the closing banner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ci.h"
#include "expected_usage.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::expectedUsage;
using test::inCi;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const std::string kStartBanner = "-------- Kelvane --------\n";
const std::string kCompleteBanner = "-------- Certificate Creation Complete --------\n";

// In CI a test that cannot run here fails instead of skipping.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    // The expected paths are compared as text, so symbolic links in the temporary directory's own
    // path are resolved first. A failure gives an empty string.
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// The five lines of standard output that a run prints once both paths are settled. An empty san
// leaves nothing after "Input SAN List: ", which is how a list that is missing or a directory is
// shown.
std::string summary(const std::string& out, const std::string& san) {
    return kStartBanner + "-------- Starting Certificate Creation --------\n" +
           "Options: \n Output Directory: " + out + "\n Input SAN List: " + san + "\n";
}

// TS stands where maskTimestamps() has replaced the time, so that the expected line can be fixed
// text.
std::string sanMissing(const std::string& path) {
    return "TS Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names: " +
           path + "\n";
}

std::string sanDirectory(const std::string& path) {
    return "TS Vornel SAN is a directory instead of file, certificate won't contain Subject "
           "Alternate Names: " +
           path + "\n";
}

// A copy of the binary in a directory of its own, so that the default SAN list
// beside it is under the test's control:
//   root/bin/kelvane   root/work (the working directory)   root/out
class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        root = realPath(dir.path());
        bin = root + "/bin";
        work = root + "/work";
        out = root + "/out";
        for (const auto& d : {bin, work, out}) {
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        }
        binary = installBinary(bin);
        // SetUp() only names this file and does not create it, so a run without -inSAN reports it
        // missing unless the test writes it first.
        defaultSan = bin + "/Vornel_SAN.txt";
    }

    static std::string installBinary(const std::string& directory) {
        return test::copyKelvaneInto(directory);
    }

    // Runs the copied binary in work with PWD naming work.
    ProcessResult run(std::vector<std::string> arguments, ProcessOptions options = {}) {
        // The binary's absolute path becomes argv[0], which the usage text shows. Tests that need
        // another program name call runProcess() themselves.
        arguments.insert(arguments.begin(), binary);
        if (options.workingDirectory.empty()) {
            options.workingDirectory = work;
        }
        // An entry that is present but holds no value counts as given, so a test can ask for a run
        // without PWD; only a missing entry is filled in.
        if (options.environment.count("PWD") == 0) {
            options.environment["PWD"] = options.workingDirectory;
        }
        ProcessResult result = runProcess(arguments, options);
        result.err = maskTimestamps(result.err);
        return result;
    }

    // A run that ends before the CA is created: everything compared.
    void expectWhole(const ProcessResult& r, const std::string& expectedOut,
                     const std::string& expectedErr, int expectedStatus) {
        EXPECT_EQ(r.out, expectedOut);
        EXPECT_EQ(r.err, expectedErr);
        EXPECT_EQ(r.status, expectedStatus);
    }

    // A run that gets past the options summary.
    void expectAccepted(const ProcessResult& r, const std::string& expectedOut,
                        const std::string& expectedSan, const std::string& expectedErrLines) {
        // Only the start of each stream is compared, as CA and server output follows. The end of
        // standard output is checked separately below.
        const std::string head = summary(expectedOut, expectedSan);
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_EQ(r.err.substr(0, expectedErrLines.size()), expectedErrLines) << r.err;
        EXPECT_EQ(r.err.find("Certs directory"), std::string::npos) << r.err;
        // An empty prefix matches whatever standard error holds, so a run that should give no SAN
        // message needs this explicit search for one about its list.
        if (expectedErrLines.empty()) {
            EXPECT_EQ(r.err.find("certificate won't contain Subject Alternate Names: " +
                                 expectedSan + "\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // Without this check a short output would make the subtraction below wrap around, and
        // substr() would throw instead of the test failing with a message.
        ASSERT_GE(r.out.size(), head.size() + kCompleteBanner.size());
        EXPECT_EQ(r.out.substr(r.out.size() - kCompleteBanner.size()), kCompleteBanner);
    }

    TempDir dir;
    std::string root, bin, work, out, binary, defaultSan;
};

TEST_F(CommandLine, NoArgumentsUsesTheDefaults) {
    // The list is absent in the first run and present in the second, so the summary goes from an
    // empty SAN path to the default one. The second run also meets the files that the first left
    // in work.
    expectAccepted(run({}), work, "", sanMissing(defaultSan));
    writeFile(defaultSan, "vornel.example\n");
    expectAccepted(run({}), work, defaultSan, "");
}

TEST_F(CommandLine, HelpInAllItsForms) {
    const std::string text = expectedUsage(binary, defaultSan, work);
    // Help is found after a complete option too, and it ends the parsing: in the last case -bogus
    // is never reported. Standard output stays empty, without even the start banner, and the
    // status is 2 as for a parse error.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"-help"},
                                               {"--help"},
                                               {"--h"},
                                               {"-help=1"},
                                               {"-out", out, "-h"},
                                               {"-inSAN=/x", "--help", "-bogus"}}) {
        SCOPED_TRACE(args.front());
        expectWhole(run(args), "", text, 2);
    }
}

TEST_F(CommandLine, ProgramNameIsShownAsInvoked) {
    ProcessOptions options;
    options.workingDirectory = root;
    options.environment["PWD"] = root;
    // Only the program name follows the invocation: the default SAN list is still shown with its
    // absolute path, although argv[0] is relative.
    ProcessResult r = runProcess({"./bin/kelvane", "-h"}, options);
    expectWhole(r, "", expectedUsage("./bin/kelvane", defaultSan, root), 2);
}

TEST_F(CommandLine, EachParseError) {
    const std::string text = expectedUsage(binary, defaultSan, work);
    // Parsing stops at the first error, so {"-x", "-h"} reports -x and not the help alone.
    // Messages name the option with one dash even if two were given, leave out a value after "=",
    // and keep the case: -Out is not -out.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-out"}, "flag needs an argument: -out\n"},
        {{"-out", out, "--inSAN"}, "flag needs an argument: -inSAN\n"},
        {{"-x"}, "flag provided but not defined: -x\n"},
        {{"--Out=/x"}, "flag provided but not defined: -Out\n"},
        {{"-x", "-h"}, "flag provided but not defined: -x\n"},
        {{"---out"}, "bad flag syntax: ---out\n"},
        {{"-=x"}, "bad flag syntax: -=x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectWhole(run(c.args), "", c.message + text, 2);
    }
}

// Without even a program name there is nothing to parse: the run goes on with
// the defaults, as for {""}, which Linux 5.18 and later pass in its place.
TEST_F(CommandLine, EmptyArgumentVector) {
    ProcessOptions options;
    options.emptyArgumentVector = true;
    expectAccepted(run({}, options), work, "", sanMissing(defaultSan));
}

TEST_F(CommandLine, OptionsAfterTheFirstNonOptionAreIgnored) {
    // A plain word, a single dash and a double dash each end the options. Had the -out after them
    // been read, the summary would show /x instead of work.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"extra", "-out", "/x"}, {"-", "-out", "/x"}, {"--", "-out", "/x"}}) {
        expectAccepted(run(args), work, "", sanMissing(defaultSan));
    }
}

TEST_F(CommandLine, OutputDirectoryMissing) {
    // The SAN list is not looked at: no message about it, although it is missing too.
    expectWhole(run({"-out", root + "/missing", "-inSAN", root + "/none"}), kStartBanner,
                "TS Certs directory doesn't exist: " + root + "/missing\n", 1);
    // The path is joined to work and shortened by name before it is looked up: "missing/.." drops
    // out although missing does not exist, which leaves work/gone.
    expectWhole(run({"-out", "missing/../gone"}), kStartBanner,
                "TS Certs directory doesn't exist: " + work + "/gone\n", 1);
}

TEST_F(CommandLine, OutputDirectoryIsNotADirectory) {
    writeFile(root + "/file", "x");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
    // A regular file, a FIFO and a device all get the same message: what counts is that the path
    // exists and is no directory.
    for (const std::string& path : {root + "/file", root + "/fifo", std::string("/dev/null")}) {
        expectWhole(run({"-out", path}), kStartBanner,
                    "TS Certs directory is a file, not a directory: " + path + "\n", 1);
    }
}

TEST_F(CommandLine, OutputDirectoryBehindAFileIsRefusedWithTheReason) {
    // /etc/passwd is a file, so looking up a name below it fails with ENOTDIR rather than ENOENT.
    // That reason gets a line of its own before the usual message, whereas a plainly missing
    // directory gets just the latter.
    expectWhole(run({"-out=/etc/passwd/x"}), kStartBanner,
                "TS stat /etc/passwd/x: not a directory\n"
                "TS Certs directory doesn't exist: /etc/passwd/x\n",
                1);
}

TEST_F(CommandLine, OutputDirectoryThroughASymbolicLinkKeepsTheLinkName) {
    // The link's target is relative to the directory that holds the link, so it leads to root/out.
    // The summary must show out-link and not that target.
    ASSERT_EQ(::symlink("out", (root + "/out-link").c_str()), 0);
    expectAccepted(run({"-out", root + "/out-link"}), root + "/out-link", "",
                   sanMissing(defaultSan));
}

TEST_F(CommandLine, OutputDirectoryForms) {
    ASSERT_EQ(::mkdir((work + "/certs").c_str(), 0755), 0);
    // b leads somewhere without an "out" beside it: b/.. is taken lexically.
    ASSERT_EQ(::mkdir((work + "/deep").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((work + "/deep/x").c_str(), 0755), 0);
    // Followed through the file system, root/b/../out would be work/deep/out, which does not
    // exist. Shortened by name it is root/out, which does, so the case below passes only with the
    // second reading.
    ASSERT_EQ(::symlink("work/deep/x", (root + "/b").c_str()), 0);
    // given is the option's value and shown the absolute path expected in the summary. Relative
    // values start from work, so "../out" gives root/out and the empty value gives work itself.
    struct Case {
        std::string given;
        std::string shown;
    } cases[] = {
        {"certs", work + "/certs"},
        {"./certs/", work + "/certs"},
        {out + "/", out},
        {root + "//out///", out},
        {root + "/b/../out", out},
        {"", work},
        {"../out", out},
        {root + "/./bin/../out/.", out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The form with "=" carries the empty value within the same argument.
        expectAccepted(run({"-out=" + c.given}), c.shown, "", sanMissing(defaultSan));
    }
}

TEST_F(CommandLine, SanListMissingOrADirectory) {
    // A lookup that follows the link finds no target, so a dangling link counts as a missing list
    // although the link itself exists.
    ASSERT_EQ(::symlink((root + "/nothing").c_str(), (root + "/dangling").c_str()), 0);
    // Each of these runs still succeeds, with an empty SAN path in the summary. The empty value
    // becomes work, hence a directory. The last case goes below the binary, a regular file, so the
    // reason from stat comes before the message about the missing list.
    struct Case {
        std::string given;
        std::string messages;
    } cases[] = {
        {root + "/none", sanMissing(root + "/none")},
        {"none.txt", sanMissing(work + "/none.txt")},
        {root + "/dangling", sanMissing(root + "/dangling")},
        {root, sanDirectory(root)},
        {bin + "/", sanDirectory(bin)},
        {"", sanDirectory(work)},
        {root + "/work/../bin/kelvane/x",
         "TS stat " + bin + "/kelvane/x: not a directory\n" + sanMissing(bin + "/kelvane/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        expectAccepted(run({"-out", out, "-inSAN=" + c.given}), out, "", c.messages);
    }
}

TEST_F(CommandLine, SanListFileOrDeviceIsAccepted) {
    writeFile(root + "/san.txt", "vornel.example\n");
    ASSERT_EQ(::symlink("san.txt", (root + "/san-link").c_str()), 0);
    expectAccepted(run({"-out", out, "-inSAN", root + "/san.txt"}), out, root + "/san.txt", "");
    // "../san-link" is taken from work and becomes root/san-link; the name of the link is kept, as
    // for the output directory.
    expectAccepted(run({"-out", out, "-inSAN", "../san-link"}), out, root + "/san-link", "");
    // The list need not be a regular file: a device that reads as empty is accepted without a
    // message.
    expectAccepted(run({"-out", out, "-inSAN", "/dev/null"}), out, "/dev/null", "");
}

TEST_F(CommandLine, SanListFifoIsAccepted) {
    const std::string fifo = root + "/san.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Should the run read the list, it finds one name and the end of the file.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            // With O_NONBLOCK, opening for writing fails at once while nobody has the FIFO open
            // for reading. A blocking open would hang this thread, and the join below, if the run
            // never opened the list.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                (void)!::write(fd, "vornel.example\n", 15);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ProcessResult r = run({"-out", out, "-inSAN", fifo});
    // The writer must be stopped and joined before the checks, and only after the run has ended,
    // since the run may wait for a writer when it opens the list.
    done = true;
    writer.join();
    expectAccepted(r, out, fifo, "");
}

TEST_F(CommandLine, SanListAsAnOrdinaryUserWithoutSearchPermission) {
    // Root passes permission checks on directories, so the refusal can be seen only by a run under
    // another user, and switching to one needs root.
    if (::geteuid() != 0) {
        if (inCi()) {
            FAIL() << "needs root to run the tool as user 65534";
        }
        GTEST_SKIP() << "needs root to run the tool as user 65534";
    }
    ASSERT_EQ(::mkdir((root + "/closed").c_str(), 0700), 0);
    writeFile(root + "/closed/san.txt", "vornel.example\n");
    // The run as user 65534 has to create its files in out, which belongs to root with mode 0755
    // until here.
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    ProcessOptions options;
    options.runAsUser = 65534;
    const std::string san = root + "/closed/san.txt";
    // The list exists, but stat on it is refused because closed has mode 0700. The run gives the
    // reason, then treats the list as missing and goes on.
    expectAccepted(run({"-out", out, "-inSAN", san}, options), out, "",
                   "TS stat " + san + ": permission denied\n" + sanMissing(san));
}

TEST_F(CommandLine, WorkingDirectoryNamedByPwd) {
    ASSERT_EQ(::symlink("work", (root + "/link").c_str()), 0);
    const std::string link = root + "/link";
    // PWD is believed only if it is an absolute path that leads to the working directory, and it
    // is then shown shortened: link + "/./" becomes link. When it is unset, names another
    // directory or nothing, or is relative, the real path work is shown.
    struct Case {
        std::optional<std::string> pwd;
        std::string shown;
    } cases[] = {
        {link, link}, {link + "/./", link},   {std::nullopt, work},
        {root, work}, {root + "/gone", work}, {"link", work},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pwd ? *c.pwd : "(unset)");
        ProcessOptions options;
        options.workingDirectory = link;
        options.environment["PWD"] = c.pwd;
        expectAccepted(run({}, options), c.shown, "", sanMissing(defaultSan));
        expectWhole(run({"-h"}, options), "", expectedUsage(binary, defaultSan, c.shown), 2);
        // A relative out is joined to the same name.
        ASSERT_EQ(::mkdir((work + "/c").c_str(), 0755) == 0 || errno == EEXIST, true);
        // The first case creates c and the later ones find it there, which is why EEXIST is
        // accepted above.
        expectAccepted(run({"-out", "c"}, options), c.shown + "/c", "", sanMissing(defaultSan));
    }
}

// A shell whose working directory has been removed starts the tool there.
TEST_F(CommandLine, RemovedWorkingDirectory) {
    const std::string gone = root + "/gone";
    // The shell enters gone, removes it and then replaces itself with the binary, so the tool
    // starts in a directory without a name. "sh" fills $0, gone is $1, and after the shift "$@" is
    // the binary with its arguments. Every call has to create the directory anew.
    auto inRemoved = [&](std::vector<std::string> args) {
        // An ASSERT_ macro returns without a value, which a lambda that returns a result does not
        // allow, so this one is an EXPECT_.
        EXPECT_EQ(::mkdir(gone.c_str(), 0755), 0);
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"",
            "sh",      gone, binary};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = runProcess(argv);
        r.err = maskTimestamps(r.err);
        return r;
    };
    // This line comes once in each run below, even where no relative path is given, because the
    // defaults need the working directory too.
    const std::string getwd = "TS Error: getwd: no such file or directory\n";
    expectWhole(inRemoved({}), kStartBanner, getwd + "TS Certs directory doesn't exist: \n", 1);
    expectWhole(inRemoved({"-h"}), "", getwd + expectedUsage(binary, defaultSan, ""), 2);
    // An absolute out needs no working directory; a relative SAN list becomes empty.
    expectAccepted(inRemoved({"-out", out, "-inSAN", "san.txt"}), out, "", getwd + sanMissing(""));
    // A relative path cannot be completed without a working directory, so it becomes empty and the
    // message ends with nothing after the colon.
    expectWhole(inRemoved({"-out", "rel"}), kStartBanner,
                getwd + "TS Certs directory doesn't exist: \n", 1);
}

TEST_F(CommandLine, UnsearchableWorkingDirectory) {
    if (::geteuid() != 0) {
        if (inCi()) {
            FAIL() << "needs root to run the tool as user 65534";
        }
        GTEST_SKIP() << "needs root to run the tool as user 65534";
    }
    const std::string closed = root + "/closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    ProcessOptions options;
    options.workingDirectory = closed;
    options.runAsUser = 65534;
    // Here the failure is in stat on "." and not in getwd, but the outcome is the same: the
    // default output directory becomes empty and the run stops with status 1.
    expectWhole(run({}, options), kStartBanner,
                "TS Error: stat .: permission denied\n"
                "TS Certs directory doesn't exist: \n",
                1);
}

TEST_F(CommandLine, DefaultsAreQuotedInTheUsageText) {
    // The name mixes what quoting keeps with what it escapes: the letter U+00E9 stays, while the
    // no-break space U+00A0, the control byte 1, the tab, the quotes and the byte 0xff, which is
    // not valid UTF-8, are each written as an escape.
    const std::string odd = root + "/bin \xc3\xa9\xc2\xa0\x01\t\"q\"\xff";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    const std::string oddBinary = installBinary(odd);
    ProcessOptions options;
    options.workingDirectory = work;
    options.environment["PWD"] = work;
    ProcessResult r = runProcess({oddBinary, "-h"}, options);
    expectWhole(
        r, "",
        expectedUsage(oddBinary, root + "/bin \xc3\xa9\\u00a0\\x01\\t\\\"q\\\"\\xff/Vornel_SAN.txt",
                      work),
        2);
}

// Each message goes out in one write, in program order across both streams: on
// a SOCK_SEQPACKET socket every write arrives as one packet.
TEST_F(CommandLine, OneWritePerMessageInProgramOrder) {
    ProcessOptions options;
    options.workingDirectory = work;
    options.environment["PWD"] = work;
    options.recordWrites = true;
    ProcessResult run = runProcess({binary, "-out", out}, options);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> writes;
    for (const std::string& write : run.writes) {
        // Each write is masked by itself, so the borders between the messages are kept.
        writes.push_back(maskTimestamps(write));
    }
    // Four messages at the start and the closing banner make five; the indexes below rely on it.
    // What the CA and server steps write in between is not compared.
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0], kStartBanner);
    // This message belongs to standard error and its neighbours to standard output, so its place
    // here shows the order across the two streams.
    EXPECT_EQ(writes[1], sanMissing(defaultSan));
    EXPECT_EQ(writes[2], "-------- Starting Certificate Creation --------\n");
    EXPECT_EQ(writes[3], "Options: \n Output Directory: " + out + "\n Input SAN List: \n");
    EXPECT_EQ(writes.back(), kCompleteBanner);
}

TEST_F(CommandLine, ParseErrorIsTheMessageThenTheUsageText) {
    ProcessOptions options;
    // The program is still started from its own path, but sees "k" as its name, which makes the
    // usage heading exactly the 12 characters compared below, newline included.
    options.programName = "k";
    options.recordWrites = true;
    ProcessResult run = runProcess({binary, "-x"}, options);
    const std::vector<std::string>& writes = run.writes;
    // Exactly two writes also means that no start banner comes before a parse error.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], "flag provided but not defined: -x\n");
    EXPECT_EQ(writes[1].substr(0, 12), "Usage of k:\n");
    EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace kelvane
