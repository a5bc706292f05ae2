// The CA step of a run of the built binary: its banner, its two log lines and
// the two files it leaves (its fatal lines are in failed_run_test.cpp). The
// server step follows the CA's in a successful run, so only the output up to
// the CA's own lines is compared byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "base/openssl_handles.h"
#include "ci.h"
#include "expected_output.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::inCi;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::permissionBits;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using test::writeFile;

// A run with an existing (empty) SAN list, so that no SAN message comes
// before the CA's lines, under umask 022.
class CaRun : public ::testing::Test {
  protected:
    void SetUp() override { writeFile(san_, ""); }

    ProcessResult run() {
        ProcessOptions options;
        options.umask = 022;
        options.workingDirectory = out_.path();
        return runProcess({kelvaneBinary(), "-inSAN", san_, "-out", out_.path()}, options);
    }

    // Standard output up to and including the CA banner.
    std::string outputThroughCaBanner() const {
        return test::expectedStdout(out_.path(), san_, test::Through::ca);
    }

    TempDir out_;
    TempDir other_;
    std::string san_ = other_ / "san.txt";
};

TEST_F(CaRun, WritesTheCaLinesAndBothFilesWithModes0644And0600) {
    ProcessResult result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith(outputThroughCaBanner()));
    EXPECT_THAT(result.out.substr(outputThroughCaBanner().size()),
                ::testing::Not(::testing::HasSubstr("CA")));
    EXPECT_THAT(maskTimestamps(result.err),
                ::testing::StartsWith(test::createdLines(out_.path(), {"ca.crt", "ca.key"})));
    EXPECT_EQ(permissionBits(out_ / "ca.crt"), 0644u);
    EXPECT_EQ(permissionBits(out_ / "ca.key"), 0600u);
}

// The files as the openssl command line sees them.
TEST_F(CaRun, OpensslAcceptsTheCertificateAsItsOwnTrustAnchorAndTheKeyMatches) {
    ASSERT_EQ(run().status, 0);
    const std::string crt = out_ / "ca.crt";
    const std::string key = out_ / "ca.key";
    // The layout of the names is asked for: the default changed between OpenSSL 3.0
    // ("O = Vornel") and 3.5 ("O=Vornel").
    ProcessResult text =
        runProcess({"openssl", "x509", "-in", crt, "-noout", "-text", "-nameopt", "oneline"});
    if (text.status == 127) {
        if (inCi()) {
            FAIL() << "the openssl command is needed: " << text.err;
        }
        GTEST_SKIP() << "the openssl command is not installed";
    }
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, ::testing::HasSubstr("Serial Number: 1653 (0x675)"));
    EXPECT_THAT(text.out, ::testing::HasSubstr("Issuer: O = Vornel, CN = Vornel CA\n"));
    EXPECT_THAT(text.out, ::testing::HasSubstr("Subject: O = Vornel, CN = Vornel CA\n"));

    // At the program's clock: time(2), the command's default, trails it by
    // up to a clock tick after each second begins.
    ProcessResult verify = runProcess({"openssl", "verify", "-attime",
                                       std::to_string(currentTime().seconds), "-CAfile", crt, crt});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, crt + ": OK\n");

    ProcessResult certificateModulus =
        runProcess({"openssl", "x509", "-in", crt, "-noout", "-modulus"});
    ProcessResult keyModulus = runProcess({"openssl", "rsa", "-in", key, "-noout", "-modulus"});
    EXPECT_EQ(keyModulus.status, 0) << keyModulus.err;
    EXPECT_THAT(certificateModulus.out, ::testing::StartsWith("Modulus="));
    EXPECT_EQ(certificateModulus.out, keyModulus.out);
    ProcessResult check = runProcess({"openssl", "rsa", "-in", key, "-check", "-noout"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "RSA key ok\n");
}

}  // namespace
}  // namespace kelvane
