/*
 * Runs pathExistsType in child processes, so that its log output can be captured beside its answer
 * and so that a test can drop privileges or change directory without disturbing the others. The
 * fixture builds a small tree of files, links and special objects, and probe turns each answer
 * into text that compares directly. The tests separate three outcomes: absent without a word,
 * present as a directory or as something else, and a failure that is logged and counts as absent.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/path_probe.h"
#include "child_process.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::maskTimestamps;
using test::runInChildWithResult;
using test::TempDir;
using test::writeFile;

// The probe's answer as "exists,isfile", with what it logged.
struct Probe {
    std::string pair;
    std::string logged;
};

Probe probe(const std::string& path, std::optional<uid_t> asUser = std::nullopt) {
    auto child = runInChildWithResult([&]() -> std::string {
        if (asUser) {
            gid_t gid = static_cast<gid_t>(*asUser);
            // The groups go first: once the user ID is no longer root's, the process may not
            // change them. A failure here returns a text that matches no expected pair, so the
            // test fails instead of probing as the wrong user.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*asUser, *asUser, *asUser) != 0) {
                return "cannot drop privileges";
            }
        }
        PathType type = pathExistsType(path);
        return std::string(type.exists ? "true" : "false") + "," + (type.isfile ? "true" : "false");
    });
    EXPECT_EQ(child.status, 0);
    return {child.result, maskTimestamps(child.err)};
}

class PathProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
        writeFile(dir / "f", "x\n");
        ASSERT_EQ(::symlink((dir / "d").c_str(), (dir / "link-to-d").c_str()), 0);
        // A relative target is resolved from the directory of the link, not from the working
        // directory, so this reaches the file f beside it.
        ASSERT_EQ(::symlink("f", (dir / "link-to-f").c_str()), 0);
        ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        // The two links name each other, so following either one never ends and the system gives
        // up with ELOOP.
        ASSERT_EQ(::symlink("loop-b", (dir / "loop-a").c_str()), 0);
        ASSERT_EQ(::symlink("loop-a", (dir / "loop-b").c_str()), 0);
    }
    TempDir dir;
};

TEST_F(PathProbe, AbsentPathsAreQuiet) {
    for (const std::string& path :
         {std::string(), dir / "missing", std::string("/no/such/dir/x"), dir / "dangling"}) {
        Probe p = probe(path);
        EXPECT_EQ(p.pair, "false,false") << path;
        EXPECT_EQ(p.logged, "") << path;
    }
}

// The isfile flag means "present and not a directory" rather than "regular file": the FIFO and the
// device /dev/null have it too, and links are judged by what they lead to.
TEST_F(PathProbe, DirectoriesAndOtherObjects) {
    struct Case {
        std::string path;
        const char* pair;
    } cases[] = {
        {dir / "d", "true,false"},
        {dir / "link-to-d", "true,false"},
        {dir / "d/", "true,false"},
        {dir / "link-to-d/", "true,false"},
        {"/", "true,false"},
        {dir / "f", "true,true"},
        {dir / "link-to-f", "true,true"},
        {dir / "fifo", "true,true"},
        {"/dev/null", "true,true"},
    };
    for (const auto& c : cases) {
        Probe p = probe(c.path);
        EXPECT_EQ(p.pair, c.pair) << c.path;
        EXPECT_EQ(p.logged, "") << c.path;
    }
}

TEST_F(PathProbe, RelativePathFollowsTheWorkingDirectory) {
    auto child = runInChildWithResult([&] {
        if (::chdir(dir.path().c_str()) != 0) {
            return std::string("chdir");
        }
        PathType f = pathExistsType("f");
        PathType d = pathExistsType("./d/../d");
        return std::string(f.exists && f.isfile && d.exists && !d.isfile ? "ok" : "wrong");
    });
    EXPECT_EQ(child.result, "ok");
}

// Other status failures are logged with their reason and count as absent, so
// that the caller refuses an output directory and drops a SAN list.
TEST_F(PathProbe, OtherStatusFailuresAreLoggedAndAbsent) {
    // A single name of 300 characters, above the 255 that Linux file systems commonly allow.
    const std::string longName = dir / std::string(300, 'n');
    struct Case {
        std::string path;
        std::string logged;
    } cases[] = {
        {dir / "f/x", "TS stat " + dir / "f/x" + ": not a directory\n"},
        {"/etc/passwd/x", "TS stat /etc/passwd/x: not a directory\n"},
        {dir / "loop-a", "TS stat " + dir / "loop-a" + ": too many levels of symbolic links\n"},
        {longName, "TS stat " + longName + ": file name too long\n"},
    };
    for (const auto& c : cases) {
        Probe p = probe(c.path);
        EXPECT_EQ(p.pair, "false,false") << c.path;
        EXPECT_EQ(p.logged, c.logged) << c.path;
    }
}

TEST_F(PathProbe, NoSearchPermissionIsLoggedAndAbsent) {
    ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
    writeFile(dir / "closed/san.txt", "a\n");
    std::optional<uid_t> user;
    // Root passes permission checks whatever the mode, so a run as root probes as another user,
    // whom mode 0700 shuts out. Any other user owns the directory and shuts itself out with mode
    // 0.
    if (::geteuid() == 0) {
        user = 65534;
    } else {
        ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    }
    Probe p = probe(dir / "closed/san.txt", user);
    EXPECT_EQ(p.pair, "false,false");
    EXPECT_EQ(p.logged, "TS stat " + dir / "closed/san.txt" + ": permission denied\n");
}

}  // namespace
}  // namespace kelvane
