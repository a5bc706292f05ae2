/*
 * Pins down how quotedText renders a string between double quotes and which code points
 * isUnicodePrintable accepts. The quoting test compares inputs with exact outputs in one loop, the
 * second test probes the classifier at category edges and outside the code point range, and the
 * third checks the structure of kPrintableRanges without calling either function.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "frontend/quoted_text.h"
#include "frontend/unicode_printable.h"
#include "frontend/unicode_printable_table.h"

namespace kelvane {
namespace {

using namespace std::string_literals;

TEST(QuotedText, EscapesWhatIsNotPrintable) {
    struct Case {
        // A std::string, since a NUL may sit inside: "a\0b"s keeps all three bytes, where the
        // plain literal would end after the a.
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"/opt/k/bin/Vornel_SAN.txt", R"("/opt/k/bin/Vornel_SAN.txt")"},
        {"a b", R"("a b")"},
        {"\"\\", R"("\"\\")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
        {"a\0b"s, R"("a\x00b")"},
        {"\x7f", R"("\u007f")"},
        // Non-ASCII printable characters stay as they are.
        {"/home/é", "\"/home/é\""},
        {"日本", "\"日本\""},
        {"e\u0301", "\"e\u0301\""},        // combining mark
        {"\U0001F600", "\"\U0001F600\""},  // symbol above U+FFFF
        {"\uFFFD", "\"\uFFFD\""},          // the replacement character itself is a symbol
        // Other spaces, format and control characters.
        {"\u00A0", R"("\u00a0")"},
        {"\u200B", R"("\u200b")"},
        {"\u0085", R"("\u0085")"},
        {"\u00AD", R"("\u00ad")"},
        {"\u2028", R"("\u2028")"},
        {"\u3000", R"("\u3000")"},
        {"\uFEFF", R"("\ufeff")"},
        {"\U000E0001", R"("\U000e0001")"},
        {"\U000F0000", R"("\U000f0000")"},  // private use
        {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
        {"\xCD\xB8", R"("\u0378")"},  // unassigned
        // Bytes that are not valid UTF-8, one escape each.
        {"\xff", R"("\xff")"},
        {"\x80", R"("\x80")"},
        {"\xc3", R"("\xc3")"},
        {"\xc3(", R"("\xc3(")"},
        {"\xe2\x80"
         "a",
         R"("\xe2\x80a")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
        {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
        {"a\xffé", "\"a\\xffé\""},
    };
    for (const auto& c : cases) {
        // The label is the expected text, which stays readable where the input holds control bytes
        // or broken UTF-8.
        EXPECT_EQ(quotedText(c.text), c.quoted) << c.quoted;
    }
}

TEST(UnicodePrintable, FollowsTheGeneralCategories) {
    EXPECT_TRUE(isUnicodePrintable(U' '));
    EXPECT_TRUE(isUnicodePrintable(U'~'));
    EXPECT_FALSE(isUnicodePrintable(0x1F));
    EXPECT_FALSE(isUnicodePrintable(0x7F));
    EXPECT_FALSE(isUnicodePrintable(0xA0));
    EXPECT_TRUE(isUnicodePrintable(0xA1));
    EXPECT_FALSE(isUnicodePrintable(0xD800));
    EXPECT_TRUE(isUnicodePrintable(0x1F600));
    EXPECT_TRUE(isUnicodePrintable(0x2A6DF));
    EXPECT_FALSE(isUnicodePrintable(0x10FFFF));
    // Numbers past 0x10FFFF are no code points but still fit in 32 bits, so they must be answered
    // with false.
    EXPECT_FALSE(isUnicodePrintable(0x110000));
    EXPECT_FALSE(isUnicodePrintable(0xFFFFFFFF));
}

TEST(UnicodePrintable, TableIsSortedAndDisjoint) {
    // Fatal, because the last check indexes with the count minus one, which has no meaning for an
    // empty table.
    ASSERT_GT(kPrintableRangeCount, 0u);
    for (std::size_t i = 0; i < kPrintableRangeCount; ++i) {
        EXPECT_LE(kPrintableRanges[i].first, kPrintableRanges[i].last) << i;
        if (i > 0) {
            // Touching ranges fail as well as overlapping ones: after a range ending at 0x7E the
            // next may start at 0x80, not at 0x7F, so neighbours have to be merged.
            EXPECT_GT(kPrintableRanges[i].first, kPrintableRanges[i - 1].last + 1) << i;
        }
    }
    // The ranges ascend, so the end of the last one bounds the whole table.
    EXPECT_LE(kPrintableRanges[kPrintableRangeCount - 1].last, 0x10FFFFu);
}

}  // namespace
}  // namespace kelvane
