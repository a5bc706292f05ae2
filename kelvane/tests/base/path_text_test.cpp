/*
 * Checks path handling that works on the text alone: cleanPath reduces a path to its shortest
 * equivalent form, and joinPath joins elements and cleans the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"

namespace kelvane {
namespace {

struct CleanCase {
    const char* path;
    const char* cleaned;
};

// A ".." cancels the element before it, vanishes at the root and stays at the front of a relative
// path. In a/b/../../../c the first two cancel b and a and the third remains, giving ../c. Names
// such as "..." are ordinary elements.
TEST(CleanPath, LexicalNormalForm) {
    const CleanCase cases[] = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"/", "/"},
        {"//", "/"},
        {"///a//b///", "/a/b"},
        {"/tmp/", "/tmp"},
        {"/a/b/../c", "/a/c"},
        {"/a/./b/.", "/a/b"},
        {"/..", "/"},
        {"/../..", "/"},
        {"/../a", "/a"},
        {"/a/..", "/"},
        {"/a/../..", "/"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"..", ".."},
        {"../..", "../.."},
        {"../a/..", ".."},
        {"../a/../..", "../.."},
        {"a/b/../../../c", "../c"},
        {"abc/./def/../ghi", "abc/ghi"},
        {"...", "..."},
        {"/a/...", "/a/..."},
        {".a/..b/.c.", ".a/..b/.c."},
        {"/home/u/./x/", "/home/u/x"},
        {"a b/ c", "a b/ c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanPath(c.path), c.cleaned) << "path \"" << c.path << "\"";
    }
}

TEST(CleanPath, IsIdempotent) {
    for (const char* path : {"/a/../b//c/", "../../x/./y", "a/b/c/../../..", "/."}) {
        const std::string once = cleanPath(path);
        EXPECT_EQ(cleanPath(once), once) << path;
    }
}

TEST(JoinPath, DropsLeadingEmptyElementsAndCleans) {
    // With nothing but empty elements the result is empty, not the "." that cleanPath makes of an
    // empty path.
    EXPECT_EQ(joinPath({}), "");
    EXPECT_EQ(joinPath({""}), "");
    EXPECT_EQ(joinPath({"", ""}), "");
    EXPECT_EQ(joinPath({"", "a"}), "a");
    EXPECT_EQ(joinPath({"/home/u", "certs"}), "/home/u/certs");
    EXPECT_EQ(joinPath({"/home/u", ""}), "/home/u");
    EXPECT_EQ(joinPath({"a", "", "b"}), "a/b");
    EXPECT_EQ(joinPath({"/a/", "/b/"}), "/a/b");
    // The ".." removes the program's own name, which leaves its directory; the slash that starts
    // the last element does not make it absolute.
    EXPECT_EQ(joinPath({"/opt/k/bin/kelvane", "..", "/Vornel_SAN.txt"}),
              "/opt/k/bin/Vornel_SAN.txt");
    // Without an executable path the default SAN list is relative.
    EXPECT_EQ(joinPath({"", "..", "/Vornel_SAN.txt"}), "../Vornel_SAN.txt");
    EXPECT_EQ(joinPath({"/", ".."}), "/");
    EXPECT_EQ(joinPath({"/home/u", "../../../etc"}), "/etc");
}

}  // namespace
}  // namespace kelvane
