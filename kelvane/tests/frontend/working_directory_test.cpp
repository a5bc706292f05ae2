/*
 * Checks when workingDirectory takes the name in PWD, when it falls back to the kernel's name, and
 * how absolutePath builds on the result. The current directory, the environment, the user and the
 * root belong to a whole process, so the tests change them in a child and compare the one string
 * it returns. A setup step that fails in the child returns a text of its own, which then fails the
 * comparison; a refused chroot is handled separately.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/result.h"
#include "child_process.h"
#include "frontend/working_directory.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::runInChildWithResult;
using test::TempDir;

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Puts success and failure into one string, such as "ok /b" or "error getwd: ...", so that either
// can leave the child and be compared in full.
std::string describe(const Result<std::string>& r) {
    return r ? "ok " + *r : "error " + r.error().text();
}

// A tree with a directory entered through a symbolic link:
//   real/          the directory
//   link -> real
//   other/         another directory
class WorkingDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        // The kernel reports a directory without symbolic links, so the base is resolved first;
        // otherwise a temporary directory reached through a link would not match the expected
        // names.
        base = realPath(dir.path());
        ASSERT_EQ(::mkdir((base + "/real").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((base + "/other").c_str(), 0755), 0);
        // The target is relative and resolves against the directory holding the link, so this
        // leads to base/real whatever the current directory is.
        ASSERT_EQ(::symlink("real", (base + "/link").c_str()), 0);
    }

    // workingDirectory() in a child started in directory with PWD set to pwd
    // (unset for nullopt).
    std::string inChild(const std::string& directory, std::optional<std::string> pwd) {
        auto child = runInChildWithResult([&] {
            if (::chdir(directory.c_str()) != 0) {
                return std::string("chdir failed");
            }
            if (pwd) {
                ::setenv("PWD", pwd->c_str(), 1);
            } else {
                ::unsetenv("PWD");
            }
            return describe(workingDirectory());
        });
        // A clean exit and an empty standard error show that the lookup neither crashed nor
        // printed anything.
        EXPECT_EQ(child.status, 0);
        EXPECT_EQ(child.err, "");
        return child.result;
    }

    TempDir dir;
    std::string base;
};

// The child always enters through link, so the kernel's own name for the place is base/real. A
// result that spells link can therefore only have come from PWD.
TEST_F(WorkingDirectory, PwdIsTakenOnlyWhenItNamesTheSameDirectory) {
    const std::string link = base + "/link";
    const std::string real = base + "/real";
    struct Case {
        std::optional<std::string> pwd;
        std::string expected;
    } cases[] = {
        {link, "ok " + link},                  // the shell's name for it
        {link + "/./", "ok " + link + "/./"},  // unchanged; absolutePath cleans it
        {base + "/./real/../link", "ok " + base + "/./real/../link"},
        {std::nullopt, "ok " + real},  // the kernel's name
        {"", "ok " + real},
        {base + "/other", "ok " + real},    // another directory
        {base + "/removed", "ok " + real},  // stale
        {"link", "ok " + real},             // relative
        {"real", "ok " + real},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inChild(link, c.pwd), c.expected) << (c.pwd ? *c.pwd : "(unset)");
    }
}

TEST_F(WorkingDirectory, StaleWhenTheLinkNowLeadsElsewhere) {
    // The shell entered through link, which was then pointed at another directory.
    auto child = runInChildWithResult([&] {
        // The chdir has to come first: a process keeps the directory it entered, not the name it
        // used, so it stays in real while link moves to other. PWD then names a directory that
        // exists but is not the current one.
        if (::chdir((base + "/link").c_str()) != 0 || ::unlink((base + "/link").c_str()) != 0 ||
            ::symlink("other", (base + "/link").c_str()) != 0) {
            return std::string("setup failed");
        }
        ::setenv("PWD", (base + "/link").c_str(), 1);
        return describe(workingDirectory());
    });
    EXPECT_EQ(child.result, "ok " + base + "/real");
}

TEST_F(WorkingDirectory, RemovedDirectoryIsRefusedByTheKernel) {
    auto child = runInChildWithResult([&] {
        const std::string gone = base + "/real/gone";
        // Linux lets a process remove its own empty current directory; afterwards getcwd has no
        // name to give, and the name in PWD leads nowhere.
        if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0 ||
            ::rmdir(gone.c_str()) != 0) {
            return std::string("setup failed");
        }
        ::setenv("PWD", gone.c_str(), 1);
        // A relative or empty path needs the working directory and passes its error on. The
        // absolute one succeeds without it and is cleaned as text: /a/../b/ becomes /b although
        // neither part has to exist.
        return describe(workingDirectory()) + "; " + describe(absolutePath("certs")) + "; " +
               describe(absolutePath("")) + "; " + describe(absolutePath("/a/../b/"));
    });
    EXPECT_EQ(child.result,
              "error getwd: no such file or directory; error getwd: no such file or directory; "
              "error getwd: no such file or directory; ok /b");
}

TEST_F(WorkingDirectory, UnsearchableDirectoryFailsTheStatusQuery) {
    const std::string closed = base + "/closed";
    // The directory starts out open to its owner because chdir itself needs search permission;
    // access is lost only once the child is inside.
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    auto child = runInChildWithResult([&] {
        if (::chdir(closed.c_str()) != 0) {
            return std::string("setup failed");
        }
        // Permission bits do not stop root, so a root child becomes user 65534, to whom a 0700
        // directory of root's is closed. An ordinary user clears the bits instead. Groups go
        // before the user ID, since the right to change them is lost with it.
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                return std::string("cannot drop privileges");
            }
        } else if (::chmod(".", 0) != 0) {
            return std::string("chmod failed");
        }
        ::setenv("PWD", closed.c_str(), 1);
        return describe(workingDirectory());
    });
    // Looking up "." needs search permission on the current directory itself, so the query fails
    // with an error and no other name is tried in its place.
    EXPECT_EQ(child.result, "error stat .: permission denied");
}

TEST_F(WorkingDirectory, LongerThanTheKernelsBufferIsRefused) {
    auto child = runInChildWithResult([&] {
        ::unsetenv("PWD");
        if (::chdir(base.c_str()) != 0) {
            return std::string("chdir failed");
        }
        const std::string component(200, 'd');
        // Going down step by step keeps each path handed to the kernel at 200 bytes, within the
        // limit for one name. The full name grows by 201 bytes a level, 25 * 201 = 5025 in all,
        // past Linux's PATH_MAX of 4096.
        for (int i = 0; i < 25; ++i) {  // about 5000 bytes deep
            if (::mkdir(component.c_str(), 0755) != 0 || ::chdir(component.c_str()) != 0) {
                return std::string("setup failed");
            }
        }
        return describe(workingDirectory());
    });
    EXPECT_EQ(child.result, "error getwd: file name too long");
}

// getcwd(2) reports a directory outside the process's root as
// "(unreachable)/...": that is no usable name, so it counts as missing.
TEST_F(WorkingDirectory, OutsideTheRootIsRefused) {
    auto child = runInChildWithResult([&] {
        ::unsetenv("PWD");
        if (::chdir((base + "/real").c_str()) != 0) {
            return std::string("chdir failed");
        }
        // chroot does not move the current directory, so the child stays in real while its root
        // becomes other, which does not contain it.
        if (::chroot((base + "/other").c_str()) != 0) {
            return std::string("no chroot");
        }
        return describe(workingDirectory());
    });
    if (child.result == "no chroot") {
        // Without the privilege the test is skipped, but where CI is "true" it fails, so that the
        // case cannot go unrun there unnoticed.
        if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
            FAIL() << "chroot(2) is not permitted here";
        }
        GTEST_SKIP() << "chroot(2) is not permitted here (needs CAP_SYS_CHROOT)";
    }
    EXPECT_EQ(child.result, "error getwd: no such file or directory");
}

TEST_F(WorkingDirectory, AbsolutePathJoinsRelativePathsToIt) {
    auto child = runInChildWithResult([&] {
        if (::chdir((base + "/link").c_str()) != 0) {
            return std::string("chdir failed");
        }
        ::setenv("PWD", (base + "/link/").c_str(), 1);
        return describe(absolutePath("certs")) + "|" + describe(absolutePath("")) + "|" +
               describe(absolutePath("../x/./y/")) + "|" + describe(absolutePath("/tmp/")) + "|" +
               describe(absolutePath("//a/b/../c")) + "|" + describe(absolutePath("."));
    });
    const std::string link = base + "/link";
    // The slash at the end of PWD is gone from the results, "" and "." both mean the directory
    // itself, and "../x/./y/" drops link and gives base/x/y.
    EXPECT_EQ(child.result, "ok " + link + "/certs|ok " + link + "|ok " + base + "/x/y|ok /tmp|" +
                                "ok /a/c|ok " + link);
}

}  // namespace
}  // namespace kelvane
