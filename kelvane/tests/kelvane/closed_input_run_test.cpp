// A run started with its standard input closed, as a script may start it: the
// first descriptor the run opens is then 0, which is a descriptor like any
// other, and the run goes as it always does.
#include <gtest/gtest.h>

#include <string>

#include "expected_output.h"
#include "process.h"
#include "sound_output_set.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::createdLines;
using test::expectedStdout;
using test::expectSoundOutputSet;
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
    EXPECT_EQ(run.out, expectedStdout(out.path(), san));
    EXPECT_EQ(maskTimestamps(run.err), createdLines(out.path()));
    expectSoundOutputSet(out.path());
}

}  // namespace
}  // namespace kelvane
