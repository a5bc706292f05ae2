// The command line is the only configuration: an OpenSSL configuration named by
// OPENSSL_CONF has no effect on a run, even one that would make every
// operation of the default provider unavailable.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/clock.h"
#include "ci.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using test::writeFile;

// Runs the binary twice into one directory, first with OPENSSL_CONF naming a file that is never
// written, then naming one that holds the parameter's text. Status, stdout and log of the second
// run must match the first, timestamps aside. The openssl command then checks that the certificate
// left there verifies under its CA, since equal output alone would not show that.
struct Configuration {
    const char* name;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup; without it, a parameter would be printed as
// the raw bytes of its two pointers.
void PrintTo(const Configuration& c, std::ostream* out) {
    *out << c.name;
}

class OpenSslConfigurationRun : public ::testing::TestWithParam<Configuration> {
  protected:
    void SetUp() override { writeFile(san_, "alpha.lan\n"); }

    ProcessResult run(const std::string& openSslConf) const {
        ProcessOptions options;
        options.umask = 022;
        options.workingDirectory = out_.path();
        options.environment["OPENSSL_CONF"] = openSslConf;
        return runProcess({kelvaneBinary(), "-inSAN", san_, "-out", out_.path()}, options);
    }

    TempDir out_;
    TempDir other_;
    // Built from other_, so it must stay declared after it: members are initialized in declaration
    // order.
    std::string san_ = other_ / "san.txt";
};

TEST_P(OpenSslConfigurationRun, HasNoEffect) {
    const std::string conf = other_ / "openssl.cnf";
    writeFile(conf, GetParam().text);
    // Naming a missing file, rather than leaving the variable unset, keeps the system's default
    // openssl.cnf out of the baseline.
    const ProcessResult usual = run(other_ / "missing.cnf");
    ASSERT_EQ(usual.status, 0) << usual.err;
    const ProcessResult result = run(conf);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, usual.out);
    EXPECT_EQ(maskTimestamps(result.err), maskTimestamps(usual.err));

    // The openssl command reads the configuration; the test does not give it.
    const std::string ca = out_ / "ca.crt";
    const std::string server = out_ / "vornel.crt";
    // At the program's clock, as in the CA run's test.
    ProcessResult verify =
        runProcess({"openssl", "verify", "-attime", std::to_string(currentTime().seconds),
                    "-CAfile", ca, server});
    // Outside CI a missing command skips only the verification: the comparisons above have already
    // run, and a failure among them still counts.
    if (verify.status == 127) {
        if (test::inCi()) {
            FAIL() << "the openssl command is needed: " << verify.err;
        }
        GTEST_SKIP() << "the openssl command is not installed";
    }
    EXPECT_EQ(verify.out, server + ": OK\n") << verify.err;
}

// The first text makes every fetch ask for fips=yes, which the default provider's algorithms do
// not match. The second activates only the null provider, which offers no algorithms, and
// activating a provider explicitly stops the default one from loading by itself.
INSTANTIATE_TEST_SUITE_P(Configurations, OpenSslConfigurationRun,
                         ::testing::Values(Configuration{"FipsPropertiesByDefault",
                                                         "openssl_conf = openssl_init\n"
                                                         "\n"
                                                         "[openssl_init]\n"
                                                         "alg_section = evp_properties\n"
                                                         "\n"
                                                         "[evp_properties]\n"
                                                         "default_properties = fips=yes\n"},
                                           Configuration{"OnlyTheNullProvider",
                                                         "openssl_conf = openssl_init\n"
                                                         "\n"
                                                         "[openssl_init]\n"
                                                         "providers = provider_section\n"
                                                         "\n"
                                                         "[provider_section]\n"
                                                         "null = null_section\n"
                                                         "\n"
                                                         "[null_section]\n"
                                                         "activate = 1\n"}),
                         [](const ::testing::TestParamInfo<Configuration>& param) {
                             // Ends the test's full name, as in
                             // Configurations/OpenSslConfigurationRun.HasNoEffect/OnlyTheNullProvider,
                             // so each name must be unique and hold only letters, digits and
                             // underscores.
                             return param.param.name;
                         });

}  // namespace
}  // namespace kelvane
