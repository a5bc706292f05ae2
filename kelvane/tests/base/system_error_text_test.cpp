/*
 * Checks the error text built from an operation, an optional path and an errno value, with the
 * description in lower case.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/system_error_text.h"

namespace kelvane {
namespace {

TEST(SystemErrorText, OperationPathAndLowerCaseDescription) {
    EXPECT_EQ(systemError("stat", "./x", ENOENT).text(), "stat ./x: no such file or directory");
    EXPECT_EQ(systemError("open", "/out/ca.crt", EACCES).text(),
              "open /out/ca.crt: permission denied");
    EXPECT_EQ(systemError("stat", "/etc/passwd/x", ENOTDIR).text(),
              "stat /etc/passwd/x: not a directory");
    // An empty path still counts as given, so its space stays before the colon; the form without a
    // path has none.
    EXPECT_EQ(systemError("stat", "", ENOENT).text(), "stat : no such file or directory");
}

TEST(SystemErrorText, CallWithoutPath) {
    EXPECT_EQ(systemError("getwd", ENOENT).text(), "getwd: no such file or directory");
    EXPECT_EQ(systemError("getwd", ERANGE).text(), "getwd: numerical result out of range");
}

TEST(SystemErrorText, CodeWithoutDescription) {
    // Neither 4095 nor -1 is an error code the system describes, so the number itself stands in.
    EXPECT_EQ(errnoDescription(4095), "errno 4095");
    EXPECT_EQ(errnoDescription(-1), "errno -1");
    EXPECT_EQ(systemError("read", "/f", 4095).text(), "read /f: errno 4095");
    EXPECT_EQ(errnoDescription(ELOOP), "too many levels of symbolic links");
    EXPECT_EQ(errnoDescription(ENAMETOOLONG), "file name too long");
}

}  // namespace
}  // namespace kelvane
