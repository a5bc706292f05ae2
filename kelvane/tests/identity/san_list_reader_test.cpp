#include "identity/san_list_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "identity/line_reader.h"
#include "isolated_run.h"
#include "piece_source.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::PieceSource;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTooLong = "line reader: token too long";

struct Case {
    const char* name;
    std::string content;
    // The lines expected even when an error is set, as in the case that keeps "a" ahead of a line
    // that is too long.
    std::vector<std::string> lines;
    const char* error;  // nullptr for none
};

std::vector<Case> formatCases() {
    // Sizes on both sides of the limit: a line may hold 65,535 bytes before its LF, and a CR
    // counts towards that. So 65,534 bytes with CR LF pass, while 65,535 with CR LF fail.
    const std::string x65534(65534, 'x'), x65535(65535, 'x'), x65536(65536, 'x');
    return {
        {"empty", "", {}, nullptr},
        {"lf separated", "a\nb", {"a", "b"}, nullptr},
        {"final lf", "a\nb\n", {"a", "b"}, nullptr},
        {"empty line inside", "a\n\nb\n", {"a", "", "b"}, nullptr},
        {"one lf", "\n", {""}, nullptr},
        {"cr lf", "a\r\nb\r\n", {"a", "b"}, nullptr},
        {"cr cr lf keeps one cr", "a\r\r\n", {"a\r"}, nullptr},
        {"cr inside a line stays", "a\rb\n", {"a\rb"}, nullptr},
        {"cr at the very end goes", "a\r", {"a"}, nullptr},
        {"lf then cr", "a\n\r", {"a", ""}, nullptr},
        {"blanks and tabs kept", " a \t\n", {" a \t"}, nullptr},
        {"bytes kept as they are",
         std::string("\xEF\xBB\xBFn\0\xFF\n", 7),
         {std::string("\xEF\xBB\xBFn\0\xFF", 6)},
         nullptr},
        {"ip address text", "10.0.0.5\n", {"10.0.0.5"}, nullptr},
        {"65535 bytes then lf", x65535 + "\n", {x65535}, nullptr},
        {"65535 bytes at the end", x65535, {x65535}, nullptr},
        {"65534 bytes then cr lf", x65534 + "\r\n", {x65534}, nullptr},
        {"65535 bytes then cr lf", x65535 + "\r\n", {}, kTooLong},
        {"65536 bytes after a good line", "a\n" + x65536 + "\nb\n", {"a"}, kTooLong},
        {"65536 bytes without lf", x65536, {}, kTooLong},
        {"long lines after many short ones", std::string(40000, '\n') + x65535 + "\n" + "z",
         [&] {
             // One empty line for each of the 40,000 LFs. Together with the long line they exceed
             // 65,536 bytes, so the case fails if bytes of finished lines count towards the limit.
             std::vector<std::string> lines(40000);
             lines.push_back(x65535);
             lines.push_back("z");
             return lines;
         }(),
         nullptr},
    };
}

std::vector<std::string> linesOf(const SanLines& result) {
    return {result.lines.views().begin(), result.lines.views().end()};
}

std::string describe(const SanLines& result) {
    std::string text = std::to_string(result.lines.size()) + " lines";
    for (const std::string& line : linesOf(result)) {
        text += " [" + (line.size() > 20 ? std::to_string(line.size()) + " bytes" : line) + "]";
    }
    return text + (result.error ? ", error " + result.error->text() : ", no error");
}

void expectMatches(const Case& c, const SanLines& result, const std::string& how) {
    EXPECT_EQ(linesOf(result), c.lines) << c.name << " (" << how << "): " << describe(result);
    if (c.error == nullptr) {
        EXPECT_FALSE(result.error) << c.name << " (" << how << "): " << describe(result);
    } else {
        ASSERT_TRUE(result.error) << c.name << " (" << how << ")";
        EXPECT_EQ(result.error->text(), c.error) << c.name << " (" << how << ")";
    }
}

TEST(ReadLines, FileFormatFromRealFiles) {
    test::TempDir dir;
    for (const Case& c : formatCases()) {
        // The cases share one path, so each relies on writeFile replacing what the case before it
        // left.
        const std::string path = dir / "Vornel_SAN.txt";
        test::writeFile(path, c.content);
        expectMatches(c, readLines(path), "file");
    }
}

// A CR or LF split from its line by a read boundary must be treated the same.
TEST(ReadLines, FileFormatReadInSmallAndOddPieces) {
    for (const Case& c : formatCases()) {
        // Pieces of 1 part every CR from its LF, and 7001 does not divide the long lines evenly,
        // so their ends fall inside a piece.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7001}}) {
            if (piece == 1 && c.content.size() > 1000) {
                continue;  // byte by byte is slow and adds nothing for the long lines
            }
            PieceSource source(c.content, piece);
            expectMatches(c, readLines(source, "/x"), "pieces of " + std::to_string(piece));
        }
    }
}

TEST(ReadLines, ReadFailurePartWayKeepsLinesAndTheLastPiece) {
    struct FailureCase {
        std::string before;
        std::vector<std::string> lines;
    } cases[] = {
        {"alpha.lan\nbeta.lan\nga", {"alpha.lan", "beta.lan", "ga"}},
        {"alpha.lan\r\nbe\r", {"alpha.lan", "be"}},
        {"alpha.lan\n", {"alpha.lan"}},
        {"", {}},
    };
    for (const FailureCase& c : cases) {
        PieceSource source(c.before, 4, EIO);
        const SanLines result = readLines(source, "/etc/Vornel_SAN.txt");
        EXPECT_EQ(linesOf(result), c.lines) << c.before;
        ASSERT_TRUE(result.error) << c.before;
        EXPECT_EQ(result.error->text(), "read /etc/Vornel_SAN.txt: input/output error");
    }
}

TEST(ReadLines, StopsReadingAtTheTooLongLine) {
    // 100,000 bytes of one line: the reader gives up once 65,536 bytes are held.
    PieceSource source("a\n" + std::string(100000, 'x') + "\nb\n", 4096);
    const SanLines result = readLines(source, "/x");
    EXPECT_THAT(linesOf(result), ElementsAre("a"));
    EXPECT_LE(source.reads(), 17);
}

TEST(ReadLines, MissingFile) {
    test::TempDir dir;
    const SanLines result = readLines(dir / "absent");
    EXPECT_THAT(linesOf(result), IsEmpty());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text(), "open " + (dir / "absent") + ": no such file or directory");
}

TEST(ReadLines, UnreadableFileForAnOrdinaryUser) {
    test::TempDir dir;
    const std::string path = dir / "Vornel_SAN.txt";
    test::writeFile(path, "alpha.lan\n");
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    test::IsolationSetup setup;
    if (::geteuid() == 0) {
        setup.user = 65534;  // root would read the file regardless of its mode
    }
    const test::IsolatedOutcome outcome = test::runIsolated(setup, [&] {
        const SanLines result = readLines(path);
        return test::packList(result.lines.views()) + "|" +
               (result.error ? result.error->text() : "no error");
    });
    KELVANE_REQUIRE_ISOLATION(outcome);
    EXPECT_EQ(outcome.result, "|open " + path + ": permission denied");
}

}  // namespace
}  // namespace kelvane
