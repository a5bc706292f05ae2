// ctest shows a test's output only when the test fails, so the reason a test
// gives for skipping would be seen only with -V. Under ctest (which sets
// KELVANE_SKIP_REPORT in the tests' environment) each skip's reason is also
// written, as one line, to ctest's own standard output, next to its progress
// lines.
#pragma once

namespace kelvane::test {

// Adds the listener that writes those lines, when the variable is set.
void reportSkipsToCtest();

}  // namespace kelvane::test
