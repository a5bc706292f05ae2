// ctest shows a test's output only when the test fails, so the reason a test
// gives for skipping would be seen only with -V or in LastTest.log. Under
// ctest, KELVANE_SKIP_REPORT in the tests' environment names a directory in the
// build tree: each skipped test leaves there one file holding the line
// "    Skipped Suite.Test: reason", and report_skips.cmake, which ctest runs
// after the tests, prints those lines into ctest's own output, after its
// summary. The test programs write only into files of their own.
#pragma once

namespace kelvane::test {

// Adds the listener that writes those files, when the variable is set.
void reportSkipsToCtest();

}  // namespace kelvane::test
