/*
 * Checks that formatMessage puts its arguments in place of the %v marks from left to right, and
 * that formatList joins items with spaces inside brackets, giving [] for none.
 */
#include <gtest/gtest.h>

#include "base/message_format.h"

namespace kelvane {
namespace {

TEST(MessageFormat, FillsPlaceholdersInOrder) {
    EXPECT_EQ(formatMessage("Create ca.crt failed: %v", {"open /x/ca.crt: is a directory"}),
              "Create ca.crt failed: open /x/ca.crt: is a directory");
    EXPECT_EQ(
        formatMessage("Error reading %v certificates will be created without: %v", {"/a", "b"}),
        "Error reading /a certificates will be created without: b");
    EXPECT_EQ(formatList({"A", "B C"}), "[A B C]");
    EXPECT_EQ(formatList({}), "[]");
}

}  // namespace
}  // namespace kelvane
