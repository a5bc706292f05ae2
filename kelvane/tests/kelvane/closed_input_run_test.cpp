// A run started with its standard input closed, as a script may start it: the
// first descriptor the run opens is then 0, which is a descriptor like any
// other, and the run goes as it always does.
#include <gtest/gtest.h>

#include <string>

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

TEST(ClosedInputRun, WritesTheFourFilesAsAlways) {
    TempDir out;
    TempDir input;
    const std::string san = input / "san.txt";
    writeFile(san, "alpha.lan\n");
    ProcessOptions options;
    options.umask = 022;
    ProcessResult run = runProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-", kelvaneBinary(),
                                    "-out", out.path(), "-inSAN", san},
                                   options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "-------- Kelvane --------\n"
              "-------- Starting Certificate Creation --------\n"
              "Options: \n Output Directory: " +
                  out.path() + "\n Input SAN List: " + san +
                  "\n"
                  "-------- Creating CA Cert --------\n"
                  "-------- Creating Server Cert --------\n"
                  "-------- Certificate Creation Complete --------\n");
    std::string created;
    for (const char* name : {"ca.crt", "ca.key", "vornel.crt", "vornel.key"}) {
        created += "TS " + std::string(name) + " created at " + (out / name) + "\n";
    }
    EXPECT_EQ(maskTimestamps(run.err), created);
    ProcessResult verify =
        runProcess({"openssl", "verify", "-CAfile", out / "ca.crt", out / "vornel.crt"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

}  // namespace
}  // namespace kelvane
