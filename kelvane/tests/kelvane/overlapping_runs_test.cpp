// Runs into one output directory take turns: a run that finds another one
// writing there waits for it, says so in one log line, and the four files left
// behind always form one set. Overlaps are forced with strace, which holds the
// first run at the open of one of its files while the second one starts, or
// with a FIFO as the SAN list, which holds a run inside its turn until the
// test writes the list.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "background_run.h"
#include "ci.h"
#include "process.h"
#include "strace_reach.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::BackgroundRun;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const char* const kFiles[] = {"ca.crt", "ca.key", "vornel.crt", "vornel.key"};

// How long strace holds the first run at the open of its file, in
// microseconds: long enough for a whole second run to fit in, were it not
// made to wait.
const char* const kHold = "3000000";

std::vector<std::string> kelvaneArguments(const std::string& out, const std::string& san) {
    return {kelvaneBinary(), "-out", out, "-inSAN", san};
}

// The run under strace, which injects only into the system calls that name
// the given path.
std::vector<std::string> underStrace(const std::vector<std::string>& run, const std::string& path,
                                     const std::string& syscall, const std::string& injection) {
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", path};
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

std::string createdLines(const std::string& out) {
    std::string lines;
    for (const char* name : kFiles) {
        lines += "TS " + std::string(name) + " created at " + out + "/" + name + "\n";
    }
    return lines;
}

std::string fullStdout(const std::string& out, const std::string& san) {
    return "-------- Kelvane --------\n"
           "-------- Starting Certificate Creation --------\n"
           "Options: \n Output Directory: " +
           out + "\n Input SAN List: " + san +
           "\n"
           "-------- Creating CA Cert --------\n"
           "-------- Creating Server Cert --------\n"
           "-------- Certificate Creation Complete --------\n";
}

// The four files as OpenSSL's command line sees them: vornel.crt verifies
// under ca.crt, and each key is the private key of its certificate.
void expectOneConsistentSet(const std::string& out) {
    ProcessResult verify = runProcess({"openssl", "verify", "-CAfile", out + "/ca.crt", "-purpose",
                                       "sslserver", out + "/vornel.crt"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, out + "/vornel.crt: OK\n");
    for (const char* stem : {"ca", "vornel"}) {
        const std::string crt = out + "/" + stem + ".crt";
        const std::string key = out + "/" + stem + ".key";
        ProcessResult certificateModulus =
            runProcess({"openssl", "x509", "-in", crt, "-noout", "-modulus"});
        ProcessResult keyModulus = runProcess({"openssl", "rsa", "-in", key, "-noout", "-modulus"});
        EXPECT_EQ(keyModulus.status, 0) << stem << ": " << keyModulus.err;
        EXPECT_EQ(certificateModulus.out.rfind("Modulus=", 0), 0u) << stem;
        EXPECT_EQ(certificateModulus.out, keyModulus.out) << stem;
        for (const std::string& path : {crt, key}) {
            const std::string text = readFile(path);
            EXPECT_EQ(text.find("-----BEGIN"), 0u) << path;
            EXPECT_EQ(text.find("-----BEGIN", 1), std::string::npos) << path << " holds one block";
        }
    }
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
        for (const char* name : kFiles) {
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
        EXPECT_EQ(first.out(), fullStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(first.err()), createdLines(out_.path()));
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.out, fullStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(second.err), "TS Waiting for another run to finish with " +
                                                  out_.path() + "\n" + createdLines(out_.path()));
        expectOneConsistentSet(out_.path());

        // The lock left the directory as it was, but for the four files.
        DirectoryFacts after = factsOf(out_.path());
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.entries, (std::set<std::string>(std::begin(kFiles), std::end(kFiles))));
    }
}

// Where the file system offers no locks, the run goes on as it always did.
TEST_F(OverlappingRuns, AFileSystemWithoutLocksLeavesTheRunAsItWas) {
    if (const std::optional<std::string> why = whyStraceCannotSteer()) {
        SKIP_OR_FAIL_IN_CI(*why);
    }
    for (const char* error : {"ENOLCK", "EOPNOTSUPP"}) {
        SCOPED_TRACE(error);
        ProcessResult run = runProcess(underStrace(kelvaneArguments(out_.path(), san_), out_.path(),
                                                   "flock", std::string("error=") + error));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, fullStdout(out_.path(), san_));
        EXPECT_EQ(maskTimestamps(run.err), createdLines(out_.path()));
        expectOneConsistentSet(out_.path());
    }
}

// A directory that its user may write into but not read cannot be opened for
// the lock; the run goes on without one, as it always did.
TEST_F(OverlappingRuns, ADirectoryThatCannotBeReadIsWrittenWithoutALock) {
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
    EXPECT_EQ(run.out, fullStdout(out_.path(), san_));
    EXPECT_EQ(maskTimestamps(run.err), createdLines(out_.path()));
    expectOneConsistentSet(out_.path());
}

// Writes text to the FIFO at path once a reader has opened it, and closes it:
// false when no reader comes within the deadline.
bool feedFifo(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Whether another holder keeps this process from taking the directory's lock.
bool lockedByAnother(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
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

// A run that had to wait holds the lock from the moment it gets it until its
// last file is closed, so a third run cannot overlap it.
TEST_F(TurnsHeldByTheSanList, ARunThatWaitedHoldsTheLockWhileItWrites) {
    BackgroundRun first(kelvaneArguments(out_.path(), firstSan_));
    ASSERT_TRUE(first.waitForErr("ca.key created at")) << first.err();
    BackgroundRun second(kelvaneArguments(out_.path(), secondSan_));
    ASSERT_TRUE(second.waitForErr("Waiting for another run")) << second.err();
    ASSERT_TRUE(feedFifo(firstSan_, "alpha.lan\n"));
    first.finish();
    ASSERT_TRUE(second.waitForErr("ca.key created at")) << second.err();

    EXPECT_TRUE(lockedByAnother(out_.path()))
        << "the run that waited writes its files without the lock";

    ASSERT_TRUE(feedFifo(secondSan_, "alpha.lan\n"));
    second.finish();
    EXPECT_EQ(first.status(), 0) << first.err();
    EXPECT_EQ(first.out(), fullStdout(out_.path(), firstSan_));
    EXPECT_EQ(maskTimestamps(first.err()), createdLines(out_.path()));
    EXPECT_EQ(second.status(), 0) << second.err();
    EXPECT_EQ(second.out(), fullStdout(out_.path(), secondSan_));
    EXPECT_EQ(maskTimestamps(second.err()), "TS Waiting for another run to finish with " +
                                                out_.path() + "\n" + createdLines(out_.path()));
    expectOneConsistentSet(out_.path());
}

// A run wrapped in flock(1) on its own output directory, the usual way to keep
// cron and systemd jobs apart: the wrapper holds the lock for it, so the run
// neither waits nor says anything of the lock.
TEST(RunUnderFlock, OfItsOwnDirectoryGoesStraightThrough) {
    TempDir input;
    const std::string san = input / "san.txt";
    writeFile(san, "alpha.lan\n");
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;  // before the run's own arguments
        bool fromInside;                   // run in the directory, given as "."
    } cases[] = {
        {"flock DIR", {"flock"}, false},
        {"flock -s DIR", {"flock", "-s"}, false},
        {"flock -o DIR (the descriptor closed for the run)", {"flock", "-o"}, false},
        {"cd DIR && flock . kelvane", {"flock"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        std::vector<std::string> argv = c.wrapper;
        argv.push_back(c.fromInside ? "." : out.path());
        argv.push_back(kelvaneBinary());
        if (!c.fromInside) {
            argv.insert(argv.end(), {"-out", out.path()});
        }
        argv.insert(argv.end(), {"-inSAN", san});
        ProcessOptions options;
        options.umask = 022;
        options.workingDirectory = out.path();
        ProcessResult run = runProcess(argv, options);
        if (run.status == 127) {
            SKIP_OR_FAIL_IN_CI("flock(1) of util-linux is needed: " + run.err);
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, fullStdout(out.path(), san));
        EXPECT_EQ(maskTimestamps(run.err), createdLines(out.path()));
        expectOneConsistentSet(out.path());
    }
}

// A holder that is no run and never lets go delays a run by the bound at most:
// then the run says it goes on without the lock, and writes the usual set.
TEST(RunUnderFlock, OfAnUnrelatedHolderThatNeverLetsGoWaitsOnlyForTheBound) {
    TempDir out;
    TempDir input;
    const std::string san = input / "san.txt";
    writeFile(san, "alpha.lan\n");
    // flock(1) locks the shell's descriptor and ends; the shell becomes the
    // sleep, which holds the lock until the test kills it.
    BackgroundRun holder({"/bin/sh", "-c",
                          "exec 9<\"$0\" && flock 9 && echo held >&2 && exec sleep 100000",
                          out.path()});
    ASSERT_TRUE(holder.waitForErr("held\n")) << holder.err();
    ProcessOptions options;
    options.umask = 022;
    ProcessResult run = runProcess(kelvaneArguments(out.path(), san), options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fullStdout(out.path(), san));
    EXPECT_EQ(maskTimestamps(run.err),
              "TS Waiting for another run to finish with " + out.path() +
                  "\nTS Waited 10 seconds for another run to finish with " + out.path() +
                  "; going on without the lock\n" + createdLines(out.path()));
    expectOneConsistentSet(out.path());
    EXPECT_TRUE(lockedByAnother(out.path())) << "the holder kept its lock";
}

}  // namespace
}  // namespace kelvane
