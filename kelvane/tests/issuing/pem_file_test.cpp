#include "issuing/pem_file.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/log.h"
#include "base/result.h"
#include "child_process.h"
#include "ci.h"
#include "pem/pem_encoding.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::maskTimestamps;
using test::permissionBits;
using test::ProcessResult;
using test::readFile;
using test::runInChild;
using test::TempDir;

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 77;

const std::vector<std::uint8_t> kDer = [] {
    std::vector<std::uint8_t> bytes(700);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}();

std::string expectedText(PemFileKind kind) {
    const SecretString text =
        encodePem(kind == PemFileKind::certificate ? "CERTIFICATE" : "RSA PRIVATE KEY", kDer);
    return std::string(text.begin(), text.end());
}

// A successful write logs its line, so it runs in a child whose standard
// error is captured; a failing one ends the child with status 1 and its error.
ProcessResult write(const std::string& directory, const std::string& name, PemFileKind kind) {
    return runInChild([&] {
        if (Status written = writePemFile(directory, name, kind, kDer); !written) {
            writeErr(written.error().text());
            test::exitChild(1);
        }
    });
}

// The error of a write expected to fail, or "" when it succeeded.
std::string failureOf(const std::string& directory, const std::string& name, PemFileKind kind) {
    Status written = writePemFile(directory, name, kind, kDer);
    return written ? std::string() : written.error().text();
}

void dropToNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        test::exitChild(kCannotDropPrivileges);
    }
}

struct ModeCase {
    mode_t umask;
    PemFileKind kind;
    const char* name;
    mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.name << " under umask 0" << std::oct << c.umask;
}

class NewFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NewFileMode, IsTheKindsModeLessTheUmask) {
    const ModeCase& c = GetParam();
    TempDir dir;
    ProcessResult result = runInChild([&] {
        ::umask(c.umask);
        if (!writePemFile(dir.path(), c.name, c.kind, kDer)) {
            test::exitChild(1);
        }
    });
    const std::string path = dir / c.name;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(maskTimestamps(result.err),
              "TS " + std::string(c.name) + " created at " + path + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(permissionBits(path), c.expected);
    EXPECT_EQ(readFile(path), expectedText(c.kind));
}

INSTANTIATE_TEST_SUITE_P(
    Umasks, NewFileMode,
    ::testing::Values(ModeCase{022, PemFileKind::certificate, "ca.crt", 0644},
                      ModeCase{022, PemFileKind::privateKey, "ca.key", 0600},
                      ModeCase{077, PemFileKind::certificate, "vornel.crt", 0600},
                      ModeCase{077, PemFileKind::privateKey, "vornel.key", 0600},
                      ModeCase{0, PemFileKind::certificate, "ca.crt", 0666},
                      ModeCase{0, PemFileKind::privateKey, "ca.key", 0600}));

TEST(WritePemFile, TruncatesAnExistingFileAndKeepsItsOwnerAndMode) {
    const bool root = ::geteuid() == 0;
    for (PemFileKind kind : {PemFileKind::certificate, PemFileKind::privateKey}) {
        TempDir dir;
        const std::string path = dir / "vornel.crt";
        test::writeFile(path, std::string(20000, 'x'));
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        ProcessResult result = write(dir.path(), "vornel.crt", kind);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(readFile(path), expectedText(kind));
        struct stat info = {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        if (root) {
            EXPECT_EQ(info.st_uid, kNobody);
            EXPECT_EQ(info.st_gid, kNobody);
        }
    }
}

TEST(WritePemFile, FollowsASymbolicLink) {
    TempDir dir;
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "ca.key").c_str()), 0);
    ProcessResult result = write(dir.path(), "ca.key", PemFileKind::privateKey);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir / "target"), expectedText(PemFileKind::privateKey));
}

// An open failure comes back as the open's error and touches nothing; it
// logs nothing either, which the child run shows.
TEST(WritePemFile, OpenFailuresAreReturnedAndTouchNothing) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "ca.crt").c_str(), 0755), 0);
    EXPECT_EQ(failureOf(dir.path(), "ca.crt", PemFileKind::certificate),
              "open " + dir / "ca.crt" + ": is a directory");
    ProcessResult result = write(dir.path(), "ca.crt", PemFileKind::certificate);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "open " + dir / "ca.crt" + ": is a directory");

    const std::string missing = dir / "missing";
    EXPECT_EQ(failureOf(missing, "ca.key", PemFileKind::privateKey),
              "open " + missing + "/ca.key: no such file or directory");
    EXPECT_FALSE(test::pathExists(missing));
}

TEST(WritePemFile, TheRootDirectoryGivesASingleSlash) {
    if (::access("/", W_OK) != 0) {
        SKIP_OR_FAIL_IN_CI("the root directory is not writable for this user");
    }
    std::random_device random;
    const std::string name = "kelvane-test-" + std::to_string(random()) + ".crt";
    ProcessResult result = write("/", name, PemFileKind::certificate);
    const std::string content = readFile("/" + name);
    ::unlink(("/" + name).c_str());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(maskTimestamps(result.err), "TS " + name + " created at /" + name + "\n");
    EXPECT_EQ(content, expectedText(PemFileKind::certificate));
}

TEST(WritePemFile, AnOrdinaryUserCannotWriteIntoAReadOnlyDirectory) {
    TempDir dir;  // owned by the test's user, mode 0755
    if (::geteuid() != 0) {
        SKIP_OR_FAIL_IN_CI("dropping to user 65534 needs root");
    }
    ProcessResult result = runInChild([&] {
        dropToNobody();
        if (Status written = writePemFile(dir.path(), "ca.key", PemFileKind::privateKey, kDer);
            !written) {
            writeErr(written.error().text());
            test::exitChild(1);
        }
    });
    if (result.status == kCannotDropPrivileges) {
        SKIP_OR_FAIL_IN_CI("the machine forbids dropping to user 65534");
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "open " + dir / "ca.key" + ": permission denied");
    EXPECT_NE(::access((dir / "ca.key").c_str(), F_OK), 0);
}

// A certificate file is opened read-write, a key file write-only: an existing
// file that its owner may write but not read stops only the certificate.
TEST(WritePemFile, AWriteOnlyFileStopsACertificateButNotAKey) {
    if (::geteuid() != 0) {
        SKIP_OR_FAIL_IN_CI("dropping to user 65534 needs root");
    }
    TempDir dir;
    for (const auto& [name, kind] : {std::pair{"vornel.crt", PemFileKind::certificate},
                                     std::pair{"vornel.key", PemFileKind::privateKey}}) {
        const std::string path = dir / name;
        test::writeFile(path, "old content\n");
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    }
    auto writeAsNobody = [&](const char* name, PemFileKind kind) {
        return runInChild([&] {
            dropToNobody();
            if (Status written = writePemFile(dir.path(), name, kind, kDer); !written) {
                writeErr(written.error().text());
                test::exitChild(1);
            }
        });
    };
    ProcessResult cert = writeAsNobody("vornel.crt", PemFileKind::certificate);
    ProcessResult key = writeAsNobody("vornel.key", PemFileKind::privateKey);
    if (cert.status == kCannotDropPrivileges || key.status == kCannotDropPrivileges) {
        SKIP_OR_FAIL_IN_CI("the machine forbids dropping to user 65534");
    }
    EXPECT_EQ(cert.status, 1);
    EXPECT_EQ(cert.err, "open " + dir / "vornel.crt" + ": permission denied");
    EXPECT_EQ(readFile(dir / "vornel.crt"), "old content\n");
    EXPECT_EQ(key.status, 0) << key.err;
    EXPECT_EQ(readFile(dir / "vornel.key"), expectedText(PemFileKind::privateKey));
}

// A full device takes the open but not the text: the write error comes back,
// and the file is not reported as created.
TEST(WritePemFile, AFailedWriteIsAnErrorAndNotReportedAsCreated) {
    for (const auto& [name, kind] : {std::pair{"ca.crt", PemFileKind::certificate},
                                     std::pair{"ca.key", PemFileKind::privateKey}}) {
        TempDir dir;
        const std::string path = dir / name;
        ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
        ProcessResult result = write(dir.path(), name, kind);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "write " + path + ": no space left on device");
    }
}

// fsync on a device that cannot be synchronised (EINVAL) loses nothing.
TEST(WritePemFile, ADeviceWithoutSyncStillCounts) {
    TempDir dir;
    const std::string path = dir / "ca.crt";
    ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
    ProcessResult result = write(dir.path(), "ca.crt", PemFileKind::certificate);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(maskTimestamps(result.err), "TS ca.crt created at " + path + "\n");
}

}  // namespace
}  // namespace kelvane
