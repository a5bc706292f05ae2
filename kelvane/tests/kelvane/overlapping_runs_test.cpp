// Runs into one output directory take turns: a run that finds another one
// writing there waits for it, says so in one log line, and the four files left
// behind always form one set, whatever flock(2) the runs' callers hold on the
// directory. Overlaps are forced with strace, which holds the first run at the
// open of one of its files while the second one starts, or with a FIFO as the
// SAN list, which holds a run inside its turn until the test writes the list.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "background_run.h"
#include "ci.h"
#include "expected_output.h"
#include "process.h"
#include "sound_output_set.h"
#include "strace_reach.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::BackgroundRun;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::pathExists;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

// How long strace holds the first run at the open of its file, in
// microseconds: long enough for a whole second run to fit in, were it not
// made to wait.
const char* const kHold = "3000000";

std::vector<std::string> kelvaneArguments(const std::string& out, const std::string& san) {
    return {kelvaneBinary(), "-out", out, "-inSAN", san};
}

// The run under strace, which injects only into the system calls that name
// the given path (into all, for an empty path).
std::vector<std::string> underStrace(const std::vector<std::string>& run, const std::string& path,
                                     const std::string& syscall, const std::string& injection) {
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
    if (!path.empty()) {
        argv.insert(argv.end(), {"-P", path});
    }
    argv.insert(argv.end(),
                {"-e", "trace=" + syscall, "-e", "inject=" + syscall + ":" + injection});
    if (test::kAddressSanitizer) {
        // The leak check of AddressSanitizer cannot work under ptrace.
        const char* options = std::getenv("ASAN_OPTIONS");
        argv.insert(argv.end(),
                    {"-E", std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                               ":detect_leaks=0"});
    }
    argv.insert(argv.end(), run.begin(), run.end());
    return argv;
}

// Why strace cannot hold and steer the runs here, or nothing when it can: it
// must be installed, allowed to trace, and able to read the non-dumpable
// binary's system calls.
std::optional<std::string> whyStraceCannotSteer() {
    ProcessResult probe = runProcess({"/usr/bin/strace", "-qq", "-o", "/dev/null", "true"});
    if (probe.status != 0) {
        return "strace cannot trace here (status " + std::to_string(probe.status) +
               "): " + probe.err;
    }
    return test::whyStraceCannotReadKelvane();
}

struct DirectoryFacts {
    ino_t inode = 0;
    mode_t mode = 0;
    std::set<std::string> entries;
    bool operator==(const DirectoryFacts&) const = default;
};

DirectoryFacts factsOf(const std::string& directory) {
    DirectoryFacts facts;
    struct stat info = {};
    if (::lstat(directory.c_str(), &info) == 0) {
        facts.inode = info.st_ino;
        facts.mode = info.st_mode;
    }
    ProcessResult listing = runProcess({"ls", "-A", directory});
    std::size_t start = 0;
    for (std::size_t end; (end = listing.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        facts.entries.insert(listing.out.substr(start, end - start));
    }
    return facts;
}

class OverlappingRuns : public ::testing::Test {
  protected:
    void SetUp() override { writeFile(san_, "alpha.lan\n"); }

    TempDir out_;
    TempDir input_;
    std::string san_ = input_ / "san.txt";
};

TEST_F(OverlappingRuns, TheSecondRunWaitsAndTheFilesFormOneSet) {
    if (const std::optional<std::string> why = whyStraceCannotSteer()) {
        SKIP_OR_FAIL_IN_CI(*why);
    }
    struct Case {
        const char* heldAt;         // the file whose open holds the first run
        const char* startSecondAt;  // the first run's log line after which the second starts
    } cases[] = {
        {"vornel.crt", "ca.key created at"},
        {"vornel.key", "vornel.crt created at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("the first run held at the open of ") + c.heldAt);
        for (const char* name : test::kOutputFiles) {
            ::unlink((out_ / name).c_str());
        }
        const DirectoryFacts before = factsOf(out_.path());
        BackgroundRun first(underStrace(kelvaneArguments(out_.path(), san_), out_ / c.heldAt,
                                        "openat", std::string("delay_enter=") + kHold));
        ASSERT_TRUE(first.waitForErr(c.startSecondAt)) << first.err();
        ProcessOptions options;
        options.umask = 022;
        ProcessResult second = runProcess(kelvaneArguments(out_.path(), san_), options);
        first.finish();

        EXPECT_EQ(first.status(), 0) << first.err();
        EXPECT_EQ(first.out(), test::expectedStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(first.err()), test::createdLines(out_.path()));
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.out, test::expectedStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(second.err), "TS Waiting for another run to finish with " +
                                                  out_.path() + "\n" +
                                                  test::createdLines(out_.path()));
        test::expectSoundOutputSet(out_.path());

        // The turn left the directory as it was, but for the four files.
        DirectoryFacts after = factsOf(out_.path());
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.entries, (std::set<std::string>(std::begin(test::kOutputFiles),
                                                        std::end(test::kOutputFiles))));
    }
}

// A run that cannot even try its turn (no descriptor left, a sandbox without
// Unix sockets) ends with one fatal line and writes nothing: it never writes
// beside another run.
TEST_F(OverlappingRuns, ATurnThatCannotBeTriedEndsTheRunWritingNothing) {
    if (const std::optional<std::string> why = whyStraceCannotSteer()) {
        SKIP_OR_FAIL_IN_CI(*why);
    }
    // The turn's socket and bind are the run's first (an interface query
    // follows later).
    struct Case {
        const char* syscall;
        const char* error;
        const char* reason;
    } cases[] = {
        {"socket", "EMFILE", "socket: too many open files"},
        {"socket", "EAFNOSUPPORT", "socket: address family not supported by protocol"},
        {"bind", "EACCES", "bind: permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.syscall) + " " + c.error);
        ProcessResult result =
            runProcess(underStrace(kelvaneArguments(out_.path(), san_), "", c.syscall,
                                   std::string("error=") + c.error + ":when=1"));
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, test::expectedStdout(out_.path(), san_, test::Through::options));
        EXPECT_EQ(maskTimestamps(result.err),
                  "TS Take the turn on " + out_.path() + " failed: " + c.reason + "\n");
        EXPECT_EQ(factsOf(out_.path()).entries, std::set<std::string>{});
    }
}

// The turn needs nothing of the directory but its stat: one that its user may
// write into but not read is written as any other.
TEST_F(OverlappingRuns, ADirectoryThatCannotBeReadIsWrittenAsAnyOther) {
    if (::geteuid() != 0) {
        SKIP_OR_FAIL_IN_CI("needs root to run the tool as user 65534");
    }
    ASSERT_EQ(::chown(out_.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(out_.path().c_str(), 0300), 0);
    ASSERT_EQ(::chmod(input_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(san_.c_str(), 0644), 0);
    ProcessOptions options;
    options.umask = 022;
    options.runAsUser = 65534;
    options.workingDirectory = "/";
    // User 65534 may not reach the build tree (a checkout under /root), so it
    // runs a copy.
    TempDir bin;
    std::vector<std::string> arguments = kelvaneArguments(out_.path(), san_);
    arguments[0] = test::copyKelvaneInto(bin.path());
    ProcessResult run = runProcess(arguments, options);
    ASSERT_EQ(::chmod(out_.path().c_str(), 0700), 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, test::expectedStdout(out_.path(), san_));
    EXPECT_EQ(maskTimestamps(run.err), test::createdLines(out_.path()));
    test::expectSoundOutputSet(out_.path());
}

// Opens the FIFO at path for writing once a reader has opened it: -1 when no
// reader comes within the deadline.
int openFifoWriter(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return fd;
}

// Writes text to the FIFO writer fd and closes it.
bool writeAndClose(int fd, const std::string& text) {
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// Writes text to the FIFO at path once a reader has opened it, and closes it:
// false when no reader comes within the deadline.
bool feedFifo(const std::string& path, const std::string& text) {
    const int fd = openFifoWriter(path);
    return fd >= 0 && writeAndClose(fd, text);
}

// Whether another process holds the turn of the directory: its abstract
// socket name, "kelvane/turn/<device>:<inode>" in hex, is bound.
bool turnHeldByAnother(const std::string& directory) {
    struct stat info = {};
    if (::stat(directory.c_str(), &info) != 0) {
        return false;
    }
    char name[64];
    std::snprintf(name, sizeof name, "kelvane/turn/%llx:%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name, std::strlen(name));
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool busy =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name))) !=
            0 &&
        errno == EADDRINUSE;
    ::close(fd);
    return busy;
}

// Runs whose SAN list is a FIFO: each reads it inside its turn, after the CA
// files and before the server's, and so stays there until the test writes it.
class TurnsHeldByTheSanList : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const std::string* fifo : {&firstSan_, &secondSan_}) {
            ASSERT_EQ(::mkfifo(fifo->c_str(), 0600), 0) << *fifo;
        }
    }

    TempDir out_;
    TempDir input_;
    std::string firstSan_ = input_ / "first.san";
    std::string secondSan_ = input_ / "second.san";
};

// A run that had to wait holds its turn from the moment it gets it until its
// last file is closed, so a third run cannot overlap it.
TEST_F(TurnsHeldByTheSanList, ARunThatWaitedHoldsItsTurnWhileItWrites) {
    BackgroundRun first(kelvaneArguments(out_.path(), firstSan_));
    ASSERT_TRUE(first.waitForErr("ca.key created at")) << first.err();
    BackgroundRun second(kelvaneArguments(out_.path(), secondSan_));
    ASSERT_TRUE(second.waitForErr("Waiting for another run")) << second.err();
    ASSERT_TRUE(feedFifo(firstSan_, "alpha.lan\n"));
    first.finish();
    ASSERT_TRUE(second.waitForErr("ca.key created at")) << second.err();

    EXPECT_TRUE(turnHeldByAnother(out_.path()))
        << "the run that waited writes its files without its turn";

    ASSERT_TRUE(feedFifo(secondSan_, "alpha.lan\n"));
    second.finish();
    EXPECT_EQ(first.status(), 0) << first.err();
    EXPECT_EQ(first.out(), test::expectedStdout(out_.path(), firstSan_));
    EXPECT_EQ(maskTimestamps(first.err()), test::createdLines(out_.path()));
    EXPECT_EQ(second.status(), 0) << second.err();
    EXPECT_EQ(second.out(), test::expectedStdout(out_.path(), secondSan_));
    EXPECT_EQ(maskTimestamps(second.err()), "TS Waiting for another run to finish with " +
                                                out_.path() + "\n" +
                                                test::createdLines(out_.path()));
    test::expectSoundOutputSet(out_.path());
}

// Runs started as callers start them, under flock(1) on the output directory
// in every way it is used, all at once or one after another: whatever the
// caller's lock, the runs take turns on their own, a caller's lock never makes
// a run wait, and the four files left are one set.
TEST(RunsUnderACallersFlock, TakeTurnsOnTheirOwn) {
    struct Row {
        const char* what;
        // A shell script. $K is the binary, $D the output directory, $S the SAN
        // list; "$R" N COMMAND... runs COMMAND with its streams and status
        // kept as run N's.
        const char* script;
        int runs;
        bool mayWait;  // whether a run may meet another's turn
        bool needsRoot;
    } rows[] = {
        {"three runs at once, each under flock -s DIR",
         R"(for i in 1 2 3; do "$R" $i flock -s "$D" "$K" -out "$D" -inSAN "$S" & done; wait)", 3,
         true, false},
        {"three runs at once, each under flock -x DIR",
         R"(for i in 1 2 3; do "$R" $i flock -x "$D" "$K" -out "$D" -inSAN "$S" & done; wait)", 3,
         false, false},
        {"three runs at once, each under flock -o DIR",
         R"(for i in 1 2 3; do "$R" $i flock -o "$D" "$K" -out "$D" -inSAN "$S" & done; wait)", 3,
         false, false},
        {"one run under each of flock -s, -x and -o DIR, one after another",
         R"("$R" 1 flock -s "$D" "$K" -out "$D" -inSAN "$S" &&
            "$R" 2 flock -x "$D" "$K" -out "$D" -inSAN "$S" &&
            "$R" 3 flock -o "$D" "$K" -out "$D" -inSAN "$S")",
         3, false, false},
        {"one caller under flock -o DIR starts three runs",
         R"(flock -o "$D" sh -c '"$R" 1 "$K" -out "$D" -inSAN "$S" &
                                 "$R" 2 "$K" -out "$D" -inSAN "$S" &
                                 "$R" 3 "$K" -out "$D" -inSAN "$S" & wait')",
         3, true, false},
        {"cd DIR && flock . kelvane, three at once",
         R"(cd "$D" && for i in 1 2 3; do "$R" $i flock . "$K" -inSAN "$S" & done; wait)", 3, false,
         false},
        {"the shell's own descriptor: exec 9<DIR; flock 9; then a run with 9<&- and one inheriting "
         "it",
         R"(exec 9<"$D" && flock 9 &&
            "$R" 1 "$K" -out "$D" -inSAN "$S" 9<&- &&
            "$R" 2 "$K" -out "$D" -inSAN "$S")",
         2, false, false},
        {"a holder that is PID 1 of a new PID namespace starts three runs",
         R"(unshare -pf --mount-proc flock -o "$D" sh -c '"$R" 1 "$K" -out "$D" -inSAN "$S" &
                                                         "$R" 2 "$K" -out "$D" -inSAN "$S" &
                                                         "$R" 3 "$K" -out "$D" -inSAN "$S" & wait')",
         3, true, true},
        // The sleep keeps the shell's lock after the shell lets go of it: a
        // flock held by a process that is neither the run nor its caller. The
        // run does not wait for it; status 97 if the lock was not held.
        {"a foreign flock on DIR that never lets go",
         R"(exec 9<"$D" && flock 9 && { sleep 100000 >/dev/null 2>&1 & } && h=$! && exec 9<&- &&
            trap 'kill $h' EXIT &&
            "$R" 1 "$K" -out "$D" -inSAN "$S" && ! flock -n "$D" true || exit 97)",
         1, false, false},
        {"ten plain runs at once",
         R"(for i in 1 2 3 4 5 6 7 8 9 10; do "$R" $i "$K" -out "$D" -inSAN "$S" & done; wait)", 10,
         true, false},
    };
    TempDir tools;
    const std::string recorder = tools / "r";
    writeFile(recorder,
              "#!/bin/sh\nn=$1\nshift\n\"$@\" >\"$T/$n.out\" 2>\"$T/$n.err\"\n"
              "echo $? >\"$T/$n.status\"\n");
    ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);
    std::string skipped;  // the rows this user may not run
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && ::geteuid() != 0) {
            skipped += std::string(skipped.empty() ? "" : "; ") + row.what;
            continue;
        }
        TempDir out;
        TempDir runs;
        const std::string san = runs / "san.txt";
        writeFile(san, "alpha.lan\n");
        ProcessOptions options;
        options.umask = 022;
        options.environment = {{"K", kelvaneBinary()},
                               {"D", out.path()},
                               {"S", san},
                               {"R", recorder},
                               {"T", runs.path()}};
        ProcessResult script = runProcess({"/bin/sh", "-c", row.script}, options);
        if (script.status == 127) {
            SKIP_OR_FAIL_IN_CI("flock(1) and unshare(1) of util-linux are needed: " + script.err);
        }
        ASSERT_EQ(script.status, 0) << script.err;
        const std::string created = test::createdLines(out.path());
        const std::string waited =
            "TS Waiting for another run to finish with " + out.path() + "\n" + created;
        for (int i = 1; i <= row.runs; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            const std::string run = runs / std::to_string(i);
            const std::string err = maskTimestamps(readFile(run + ".err"));
            EXPECT_EQ(readFile(run + ".status"), "0\n") << err;
            EXPECT_EQ(readFile(run + ".out"), test::expectedStdout(out.path(), san));
            if (row.mayWait && err != created) {
                EXPECT_EQ(err, waited);
            } else {
                EXPECT_EQ(err, created);
            }
        }
        test::expectSoundOutputSet(out.path());
    }
    if (!skipped.empty()) {
        SKIP_OR_FAIL_IN_CI("needs root for a new PID namespace: " + skipped);
    }
}

// A run that keeps its turn (stuck reading a FIFO nobody writes, or stopped)
// keeps another run out for the bound only: that run ends with one fatal line
// and writes nothing, and the first completes once it goes on.
TEST_F(TurnsHeldByTheSanList, AStuckRunKeepsAnotherOutForTheBoundAndNoLonger) {
    using Clock = std::chrono::steady_clock;
    const std::string san = input_ / "san.txt";
    writeFile(san, "alpha.lan\n");
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "the first run stopped with SIGSTOP"
                             : "the first run stuck on its SAN list");
        for (const char* name : test::kOutputFiles) {
            ::unlink((out_ / name).c_str());
        }
        BackgroundRun first(kelvaneArguments(out_.path(), firstSan_));
        ASSERT_TRUE(first.waitForErr("ca.key created at")) << first.err();
        // The run opens its SAN list after the CA's files and then reads it.
        const int writer = openFifoWriter(firstSan_);
        ASSERT_GE(writer, 0) << "the first run does not read its SAN list";
        if (stopped) {
            ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
            int waitStatus = 0;
            ASSERT_EQ(::waitpid(first.pid(), &waitStatus, WUNTRACED), first.pid());
            ASSERT_TRUE(WIFSTOPPED(waitStatus));
            // All it needs to go on is in the FIFO: only the stop keeps it.
            ASSERT_TRUE(writeAndClose(writer, "alpha.lan\n"));
        }
        const std::string caCert = readFile(out_ / "ca.crt");
        const std::string caKey = readFile(out_ / "ca.key");

        // The bound is counted from before the waiting line: measured from the
        // second run's start it is never shorter, and measured from when the
        // line is read never longer, than the run's own count.
        const Clock::time_point started = Clock::now();
        BackgroundRun second(kelvaneArguments(out_.path(), san));
        ASSERT_TRUE(
            second.waitForErr("Waiting for another run to finish with " + out_.path() + "\n"))
            << second.err();
        const Clock::time_point waitingRead = Clock::now();
        second.finish();
        const Clock::time_point ended = Clock::now();
        EXPECT_GE(ended - started, std::chrono::milliseconds(10000));
        EXPECT_LE(ended - waitingRead, std::chrono::milliseconds(10500));

        EXPECT_EQ(second.status(), 1) << second.err();
        EXPECT_EQ(second.out(), test::expectedStdout(out_.path(), san, test::Through::options));
        EXPECT_EQ(maskTimestamps(second.err()),
                  "TS Waiting for another run to finish with " + out_.path() +
                      "\nTS Another run is still writing " + out_.path() +
                      ": gave up after waiting 10 seconds\n");
        EXPECT_EQ(readFile(out_ / "ca.crt"), caCert);
        EXPECT_EQ(readFile(out_ / "ca.key"), caKey);
        EXPECT_FALSE(pathExists(out_ / "vornel.crt"));
        EXPECT_FALSE(pathExists(out_ / "vornel.key"));

        if (stopped) {
            ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
        } else {
            ASSERT_TRUE(writeAndClose(writer, "alpha.lan\n"));
        }
        first.finish();
        EXPECT_EQ(first.status(), 0) << first.err();
        EXPECT_EQ(first.out(), test::expectedStdout(out_.path(), firstSan_));
        EXPECT_EQ(maskTimestamps(first.err()), test::createdLines(out_.path()));
        test::expectSoundOutputSet(out_.path());
    }
}

}  // namespace
}  // namespace kelvane
