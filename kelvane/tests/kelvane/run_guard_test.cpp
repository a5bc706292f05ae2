// What the run does about its secrets and its memory: no core file ever holds
// its keys, and memory running out is one fatal line, not an abort.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "background_run.h"
#include "ci.h"
#include "process.h"
#include "temp_dir.h"
#include "thread_sanitizer.h"

namespace kelvane {
namespace {

using test::BackgroundRun;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

// Whatever the working directory (the default output directory) holds besides
// the four output files: a core file would show up here when the system
// writes them to the dumping process's directory.
std::vector<std::string> strayEntries(const std::string& directory) {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name != "ca.crt" && name != "ca.key" && name != "vornel.crt" && name != "vornel.key") {
            stray.push_back(name);
        }
    }
    return stray;
}

// An endless SAN list grows memory until an allocation fails: with the address
// space limited, the run ends with one fatal line and status 1, after the CA's
// files and before any server file.
TEST(RunGuard, MemoryRunningOutIsOneFatalLine) {
    if (test::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves, and "
                        "reports a failed allocation itself";
    }
    if (test::kThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer needs more address space than the limit leaves";
    }
    TempDir out;
    test::ProcessOptions options;
    options.workingDirectory = out.path();
    options.umask = 022;
    ProcessResult run = runProcess({"prlimit", "--as=536870912", "--core=unlimited", "--",
                                    kelvaneBinary(), "-inSAN", "/dev/urandom"},
                                   options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out,
              "-------- Kelvane --------\n"
              "-------- Starting Certificate Creation --------\n"
              "Options: \n Output Directory: " +
                  out.path() +
                  "\n Input SAN List: /dev/urandom\n"
                  "-------- Creating CA Cert --------\n"
                  "-------- Creating Server Cert --------\n");
    EXPECT_EQ(maskTimestamps(run.err), "TS ca.crt created at " + (out / "ca.crt") +
                                           "\nTS ca.key created at " + (out / "ca.key") +
                                           "\nTS Out of memory\n");
    EXPECT_TRUE(strayEntries(out.path()).empty());
    EXPECT_FALSE(test::pathExists(out / "vornel.crt"));
}

// A run killed by a signal that dumps core, while it holds both private keys
// (it waits on its SAN list, a FIFO, after the server key is made), leaves no
// core, even with the core size limit raised.
TEST(RunGuard, ARunKilledWhileHoldingItsKeysDumpsNoCore) {
    TempDir out;
    TempDir input;
    const std::string fifo = input / "san.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    BackgroundRun::Options options;
    options.workingDirectory = out.path();
    options.allowCoreDump = true;
    BackgroundRun run({kelvaneBinary(), "-inSAN", fifo}, options);
    // The open for writing succeeds once the run has opened the FIFO to read.
    int writer = -1;
    for (int tries = 0; tries < 6000 && writer < 0; ++tries) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) {
            ASSERT_EQ(errno, ENXIO);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GE(writer, 0) << "the run never opened its SAN list";
    ASSERT_EQ(::kill(run.pid(), SIGABRT), 0);
    run.finish();
    ::close(writer);
    ASSERT_TRUE(WIFSIGNALED(run.waitStatus())) << run.err();
    EXPECT_EQ(WTERMSIG(run.waitStatus()), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(run.waitStatus())) << "a core was dumped";
    EXPECT_TRUE(strayEntries(out.path()).empty());
    EXPECT_NE(run.err().find("ca.key created at"), std::string::npos) << run.err();
}

// Not dumpable, the process's /proc/self entries belong to root, yet what the
// run reads of them stays readable to an ordinary user: the executable's link,
// which places the default SAN list beside it.
TEST(RunGuard, AnOrdinaryUserStillFindsTheExecutablesDirectory) {
    if (::geteuid() != 0) {
        SKIP_OR_FAIL_IN_CI("needs root to run the tool as user 65534");
    }
    TempDir bin;
    ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
    const std::string binary = bin / "kelvane";
    std::filesystem::copy_file(kelvaneBinary(), binary);
    test::ProcessOptions options;
    options.workingDirectory = "/";
    options.runAsUser = 65534;
    ProcessResult run = runProcess({binary, "-h"}, options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("\"" + bin.path() + "/Vornel_SAN.txt\""), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvane
