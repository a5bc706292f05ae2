// The ordinary failures of a run, one table of them: one fatal line after the
// success lines of the files written before it, status 1, standard output
// through the banner of the failing step and no completion banner, and the
// files written before the failure left in place, whole and sound. Each case
// runs several times, since the key search's workers may be anywhere in their
// search when the line is met.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ci.h"
#include "expected_output.h"
#include "openssl_test_handles.h"
#include "process.h"
#include "sound_output_set.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::createdLines;
using test::expectedStdout;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using test::Through;

struct FailedRun {
    const char* what;
    const char* directoryInPlace;  // a directory made where this file goes, or none
    const char* nullDevice;        // a symbolic link to /dev/null made in place of this file
    std::optional<uid_t> user;     // the user the run runs as; none: the test's own
    Through through;               // the banner of the failing step
    std::vector<const char*> created;
    std::string fatalLine;            // after "TS ", the output directory written as OUT
    std::set<std::string> filesLeft;  // the output files left as regular files
};

void PrintTo(const FailedRun& c, std::ostream* out) {
    *out << c.what;
}

const FailedRun kFailedRuns[] = {
    {"CaCrtIsADirectory",
     "ca.crt",
     nullptr,
     std::nullopt,
     Through::ca,
     {},
     "Create ca.crt failed: open OUT/ca.crt: is a directory",
     {}},
    {"CaKeyIsADirectory",
     "ca.key",
     nullptr,
     std::nullopt,
     Through::ca,
     {"ca.crt"},
     "Create ca.key failed: open OUT/ca.key: is a directory",
     {"ca.crt"}},
    {"VornelCrtIsADirectory",
     "vornel.crt",
     nullptr,
     std::nullopt,
     Through::server,
     {"ca.crt", "ca.key"},
     "Create vornel.crt failed: open OUT/vornel.crt: is a directory",
     {"ca.crt", "ca.key"}},
    {"VornelKeyIsADirectory",
     "vornel.key",
     nullptr,
     std::nullopt,
     Through::server,
     {"ca.crt", "ca.key", "vornel.crt"},
     "create vornel.key failed: open OUT/vornel.key: is a directory",
     {"ca.crt", "ca.key", "vornel.crt"}},
    // The CA's files go to /dev/null, so reading them back finds nothing.
    {"CaCrtReadsBackEmpty",
     nullptr,
     "ca.crt",
     std::nullopt,
     Through::server,
     {"ca.crt", "ca.key"},
     "Error loading ca cert: tls: failed to find any PEM data in certificate input",
     {"ca.key"}},
    {"CaKeyReadsBackEmpty",
     nullptr,
     "ca.key",
     std::nullopt,
     Through::server,
     {"ca.crt", "ca.key"},
     "Error loading ca cert: tls: failed to find any PEM data in key input",
     {"ca.crt"}},
    {"AnOutputDirectoryTheUserCannotWrite",
     nullptr,
     nullptr,
     65534,
     Through::ca,
     {},
     "Create ca.crt failed: open OUT/ca.crt: permission denied",
     {}},
};

// Which of the four output files stand in out as regular files.
std::set<std::string> regularOutputFiles(const TempDir& out) {
    std::set<std::string> names;
    for (const char* name : test::kOutputFiles) {
        struct stat status = {};
        if (::stat((out / name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            names.insert(name);
        }
    }
    return names;
}

class FailedRunTable : public ::testing::TestWithParam<FailedRun> {};

TEST_P(FailedRunTable, EndsWithItsLineAndLeavesTheFilesWrittenBefore) {
    const FailedRun& c = GetParam();
    if (c.user && ::geteuid() != 0) {
        SKIP_OR_FAIL_IN_CI("needs root to run the tool as user " + std::to_string(*c.user));
    }
    TempDir input;
    const std::string san = input / "Vornel_SAN.txt";
    test::writeFile(san, "alpha.lan\n");
    // Another user may not reach the build tree (a checkout under /root or a
    // home directory of mode 0700), so that user runs a copy.
    TempDir bin;
    const std::string binary = c.user ? test::copyKelvaneInto(bin.path()) : kelvaneBinary();
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        TempDir out;
        if (c.directoryInPlace != nullptr) {
            ASSERT_EQ(::mkdir((out / c.directoryInPlace).c_str(), 0755), 0);
        }
        if (c.nullDevice != nullptr) {
            ASSERT_EQ(::symlink("/dev/null", (out / c.nullDevice).c_str()), 0);
        }
        ProcessOptions options;
        options.workingDirectory = out.path();
        options.umask = 022;
        options.runAsUser = c.user;
        const ProcessResult result =
            runProcess({binary, "-out", out.path(), "-inSAN", san}, options);
        std::string fatalLine = c.fatalLine;
        if (const std::size_t at = fatalLine.find("OUT"); at != std::string::npos) {
            fatalLine.replace(at, 3, out.path());
        }
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, expectedStdout(out.path(), san, c.through));
        std::string created;
        for (const char* name : c.created) {
            created += createdLines(out.path(), {name});
        }
        EXPECT_EQ(maskTimestamps(result.err), created + "TS " + fatalLine + "\n");
        EXPECT_EQ(regularOutputFiles(out), c.filesLeft);
        test::expectSoundOutputSet(out.path(), c.filesLeft);
        if (c.filesLeft.count("vornel.crt") != 0) {
            // The certificate written before the failure names the server.
            BioPtr bio(BIO_new_file((out / "vornel.crt").c_str(), "r"));
            X509Ptr server(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            ASSERT_TRUE(server);
            EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FailedRunTable, ::testing::ValuesIn(kFailedRuns),
                         [](const ::testing::TestParamInfo<FailedRun>& param) {
                             return std::string(param.param.what);
                         });

// A libcrypto that fails to initialise ends the run at once, before the
// banner and before any worker starts on it: the fatal line carries
// OpenSSL's reason, and no file is written.
TEST(FailedRun, ALibcryptoThatCannotStartEndsTheRunBeforeTheBanner) {
    TempDir input;
    const std::string san = input / "Vornel_SAN.txt";
    test::writeFile(san, "alpha.lan\n");
    TempDir out;
    ProcessOptions options;
    options.environment["LD_PRELOAD"] = KELVANE_FAILING_LIBCRYPTO_INIT;
    const ProcessResult result =
        runProcess({kelvaneBinary(), "-out", out.path(), "-inSAN", san}, options);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(maskTimestamps(result.err),
              "TS Start libcrypto failed: initialise libcrypto: init fail\n");
    EXPECT_EQ(regularOutputFiles(out), std::set<std::string>{});
}

}  // namespace
}  // namespace kelvane
