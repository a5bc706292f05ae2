#include "issuing/directory_lock_holders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace kelvane {
namespace {

// The file /proc/locks names "fe:01:10952977".
const dev_t kDevice = makedev(0xfe, 0x01);
constexpr ino_t kInode = 10952977;

TEST(FlockHolders, ReadsTheFlockHoldersOfOneFileFromProcLocks) {
    struct Case {
        const char* what;
        std::string locks;
        std::vector<pid_t> holders;
    } cases[] = {
        {"one exclusive holder", "1: FLOCK  ADVISORY  WRITE 2559 fe:01:10952977 0 EOF\n", {2559}},
        {"shared holders, the last line without a line feed",
         "1: FLOCK  ADVISORY  READ 10 fe:01:10952977 0 EOF\n"
         "2: FLOCK  ADVISORY  READ 11 fe:01:10952977 0 EOF",
         {10, 11}},
        {"a waiter is no holder",
         "1: FLOCK  ADVISORY  READ 10 fe:01:10952977 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 12 fe:01:10952977 0 EOF\n",
         {10}},
        {"a holder in a PID namespace that the reader cannot see",
         "1: FLOCK  ADVISORY  WRITE 0 fe:01:10952977 0 EOF\n",
         {0}},
        {"POSIX and OFD locks are not flock locks",
         "1: POSIX  ADVISORY  WRITE 20 fe:01:10952977 0 EOF\n"
         "2: OFDLCK ADVISORY  READ -1 fe:01:10952977 0 EOF\n",
         {}},
        {"another inode, another minor, another major",
         "1: FLOCK  ADVISORY  WRITE 30 fe:01:10952978 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 31 fe:02:10952977 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 32 fd:01:10952977 0 EOF\n",
         {}},
        {"malformed lines",
         "1: FLOCK ADVISORY WRITE\n1: FLOCK ADVISORY WRITE x fe:01:10952977\n",
         {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flockHolders(c.locks, kDevice, kInode), c.holders) << c.what;
    }
}

TEST(ParentProcessId, ReadsThePPidLineOfProcStatus) {
    EXPECT_EQ(parentProcessId("Name:\tbash\nPid:\t4242\nPPid:\t4100\nTracerPid:\t0\n"), 4100);
    EXPECT_EQ(parentProcessId("Name:\tinit\nPPid:\t0\n"), 0);
    EXPECT_EQ(parentProcessId("Name:\tbash\nPid:\t4242\n"), 0);
    EXPECT_EQ(parentProcessId(""), 0);
}

// This process's own descriptors: the one that holds the lock counts, another
// directory's lock or a descriptor without one does not.
TEST(FlockHeldByThisProcessOrAncestor, SeesALockHeldThroughAnotherDescriptorOfThisProcess) {
    test::TempDir locked;
    test::TempDir other;
    const int holder = ::open(locked.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int asking = ::open(locked.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int elsewhere = ::open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_GE(asking, 0);
    ASSERT_GE(elsewhere, 0);
    EXPECT_FALSE(flockHeldByThisProcessOrAncestor(asking));
    ASSERT_EQ(::flock(elsewhere, LOCK_EX), 0);
    EXPECT_FALSE(flockHeldByThisProcessOrAncestor(asking));
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_TRUE(flockHeldByThisProcessOrAncestor(asking));
    ::close(holder);
    EXPECT_FALSE(flockHeldByThisProcessOrAncestor(asking));
    ::close(asking);
    ::close(elsewhere);
}

}  // namespace
}  // namespace kelvane
