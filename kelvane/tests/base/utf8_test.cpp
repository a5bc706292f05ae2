#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvane {
namespace {

// Well-formed sequences of each length, at the edges of their ranges, decode to
// their code points; each malformed one is refused at the front of the text and
// makes the whole text invalid, wherever it stands.
TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest) {
    const struct {
        std::string_view bytes;
        char32_t codePoint;
    } wellFormed[] = {
        {{"\0", 1}, 0x00},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& [bytes, expected] : wellFormed) {
        char32_t codePoint = 0;
        EXPECT_EQ(decodeUtf8(bytes, codePoint), bytes.size()) << std::string(bytes);
        EXPECT_EQ(codePoint, expected);
        EXPECT_TRUE(isValidUtf8(bytes));
        EXPECT_TRUE(isValidUtf8("a" + std::string(bytes) + "b"));
    }
    const char* malformed[] = {
        "\x80",      // a continuation byte alone
        "\xC0\x80",  // overlong forms
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xED\xA0\x80",  // surrogates
        "\xED\xBF\xBF",
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xC2",  // cut short
        "\xE0\xA0",
        "\xF0\x90\x80",
        "\xC2\x41",  // a continuation that is not one
    };
    for (const char* bytes : malformed) {
        char32_t codePoint = 0;
        EXPECT_EQ(decodeUtf8(bytes, codePoint), 0u) << bytes;
        EXPECT_FALSE(isValidUtf8(bytes)) << bytes;
        EXPECT_FALSE(isValidUtf8("ok " + std::string(bytes))) << bytes;
        EXPECT_FALSE(isValidUtf8(std::string(bytes) + " ok")) << bytes;
    }
    char32_t codePoint = 0;
    EXPECT_EQ(decodeUtf8("", codePoint), 0u);
    EXPECT_TRUE(isValidUtf8(""));
}

}  // namespace
}  // namespace kelvane
