// The CA step of a run of the built binary: its banner, its two log lines, the
// two files it leaves and its fatal lines. The server step follows the CA's in
// a successful run, so there only the output up to the CA's own lines is
// compared byte for byte; a run that stops in the CA step is compared whole.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "base/openssl_handles.h"
#include "ci.h"
#include "openssl_test_handles.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::inCi;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::pathExists;
using test::permissionBits;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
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
        return "-------- Kelvane --------\n"
               "-------- Starting Certificate Creation --------\n"
               "Options: \n Output Directory: " +
               out_.path() + "\n Input SAN List: " + san_ +
               "\n"
               "-------- Creating CA Cert --------\n";
    }
    std::string created(const std::string& name) const {
        return "TS " + name + " created at " + (out_ / name) + "\n";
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
                ::testing::StartsWith(created("ca.crt") + created("ca.key")));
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

    ProcessResult verify = runProcess({"openssl", "verify", "-CAfile", crt, crt});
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

TEST_F(CaRun, ADirectoryInPlaceOfCaCrtEndsTheRunBeforeAnyFileIsWritten) {
    ASSERT_EQ(::mkdir((out_ / "ca.crt").c_str(), 0755), 0);
    ProcessResult result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, outputThroughCaBanner());
    EXPECT_EQ(maskTimestamps(result.err),
              "TS Create ca.crt failed: open " + (out_ / "ca.crt") + ": is a directory\n");
    EXPECT_FALSE(pathExists(out_ / "ca.key"));
    EXPECT_FALSE(pathExists(out_ / "vornel.crt"));
}

TEST_F(CaRun, ADirectoryInPlaceOfCaKeyEndsTheRunWithCaCrtWritten) {
    ASSERT_EQ(::mkdir((out_ / "ca.key").c_str(), 0755), 0);
    ProcessResult result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, outputThroughCaBanner());
    EXPECT_EQ(maskTimestamps(result.err), created("ca.crt") + "TS Create ca.key failed: open " +
                                              (out_ / "ca.key") + ": is a directory\n");
    const std::string pem = readFile(out_ / "ca.crt");
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(ca) << "ca.crt holds the new certificate";
    EXPECT_EQ(X509_verify(ca.get(), X509_get0_pubkey(ca.get())), 1);
    EXPECT_FALSE(pathExists(out_ / "vornel.crt"));
}

}  // namespace
}  // namespace kelvane
