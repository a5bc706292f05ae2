#include "issuing/output_directory_lock.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/result.h"
#include "child_process.h"
#include "ci.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::ProcessResult;
using test::runInChild;
using test::TempDir;

struct stat statOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

Result<OutputDirectoryLock> tryTurnOf(const std::string& path) {
    const struct stat info = statOf(path);
    return tryTurn(info.st_dev, info.st_ino);
}

// The name others see in `ss -xl` (shown there with "@" for the NUL).
TEST(OutputDirectoryLock, TheNameIsTheDirectorysDeviceAndInodeInHex) {
    EXPECT_EQ(turnName(0xfe00, 0xa72126), "kelvane/turn/fe00:a72126");
    EXPECT_EQ(turnName(0, 2), "kelvane/turn/0:2");
}

// One turn per directory, whatever the path to it; a second try, in this
// process too, finds it busy until the first lock goes.
TEST(OutputDirectoryLock, OneTurnPerDirectoryHeldUntilTheLockGoes) {
    TempDir dir;
    TempDir other;
    const std::string link = other / "link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    {
        Result<OutputDirectoryLock> first = tryTurnOf(dir.path());
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_TRUE(first->held());

        for (const std::string& path : {dir.path(), link, dir.path() + "/."}) {
            SCOPED_TRACE(path);
            Result<OutputDirectoryLock> again = tryTurnOf(path);
            ASSERT_TRUE(again) << again.error().text();
            EXPECT_FALSE(again->held());
        }
        Result<OutputDirectoryLock> another = tryTurnOf(other.path());
        ASSERT_TRUE(another) << another.error().text();
        EXPECT_TRUE(another->held()) << "another directory has a turn of its own";
    }
    Result<OutputDirectoryLock> after = tryTurnOf(link);
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_TRUE(after->held()) << "the turn was not let go with its lock";
}

// A bind mount of the directory is the same directory, and has the same turn.
TEST(OutputDirectoryLock, ABindMountSharesTheDirectorysTurn) {
    constexpr int kNoMount = 77;
    constexpr int kTaken = 3;
    TempDir dir;
    TempDir mountPoint;
    Result<OutputDirectoryLock> held = tryTurnOf(dir.path());
    ASSERT_TRUE(held && held->held());
    ProcessResult child = runInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.path().c_str(), mountPoint.path().c_str(), nullptr, MS_BIND, nullptr) !=
                0) {
            test::exitChild(kNoMount);
        }
        struct stat info = {};
        if (::stat(mountPoint.path().c_str(), &info) != 0) {
            test::exitChild(kNoMount);
        }
        Result<OutputDirectoryLock> again = tryTurn(info.st_dev, info.st_ino);
        test::exitChild(!again ? 1 : again->held() ? kTaken : 0);
    });
    if (child.status == kNoMount) {
        SKIP_OR_FAIL_IN_CI("needs a private mount namespace for a bind mount (root)");
    }
    EXPECT_EQ(child.status, 0) << "through the bind mount the turn was "
                               << (child.status == kTaken ? "free" : "not tried");
}

// Failures to try the turn at all are the run's fatal line, with the reason.
TEST(OutputDirectoryLock, ATurnThatCannotBeTriedIsAnError) {
    TempDir dir;
    const std::string missing = dir / "missing";
    Result<OutputDirectoryLock> absent = lockOutputDirectory(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(), "Take the turn on " + missing + " failed: stat " + missing +
                                         ": no such file or directory");

    // No descriptor left for the socket.
    ProcessResult child = runInChild([&] {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        const rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            test::exitChild(2);
        }
        Result<OutputDirectoryLock> lock = lockOutputDirectory(dir.path());
        if (lock) {
            test::exitChild(3);
        }
        const std::string& text = lock.error().text();
        [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
        test::exitChild(0);
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "Take the turn on " + dir.path() + " failed: socket: too many open files");
}

}  // namespace
}  // namespace kelvane
