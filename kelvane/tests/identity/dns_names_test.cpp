#include "identity/dns_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "isolated_run.h"
#include "process.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

// "TS" is what a masked timestamp looks like in the expected log lines.
constexpr const char* kMissing =
    "TS Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names\n";
constexpr const char* kDirectory =
    "TS Vornel SAN is a directory instead of file, certificate won't contain Subject Alternate "
    "Names\n";

std::string errorReading(const std::string& path, const std::string& reason) {
    return "TS Error reading " + path +
           " certificates will be created without Subject Alternate Names: " + reason + "\n";
}

struct Collected {
    std::vector<std::string> names;
    std::string log;  // standard error, timestamps masked
};

// Runs collectDNSNames in a child, so that its log lines can be caught (and,
// with `user`, so that it runs as an ordinary user).
Collected collect(const std::string& path, const std::string& hostname,
                  std::optional<uid_t> user = std::nullopt) {
    test::IsolationSetup setup;
    setup.user = user;
    const test::IsolatedOutcome outcome = test::runIsolated(
        setup, [&] { return test::packList(collectDNSNames(path, hostname).views()); });
    EXPECT_EQ(outcome.unavailable, "");
    return {test::unpackList(outcome.result), test::maskTimestamps(outcome.err)};
}

using Names = std::vector<std::string>;

// Lines are taken as they stand apart from their ending: CR LF is removed, a lone line feed gives
// one empty name while an empty file gives none, a space remains a name, and repeats are kept.
TEST(CollectDNSNames, SanListVariations) {
    test::TempDir dir;
    const std::string file = dir / "Vornel_SAN.txt";
    // Longer than the line reader accepts. Names before such a line are kept, while beta.lan after
    // it is lost because reading stops there.
    const std::string longLine(70000, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file at all
        Names names;
        std::string log;
    } cases[] = {
        {"crlf lines",
         "alpha.lan\r\nbeta.lan\r\n",
         {"node7", "localhost", "alpha.lan", "beta.lan"},
         ""},
        {"no file", std::nullopt, {"node7", "localhost"}, kMissing},
        {"70,000-byte second line",
         "alpha.lan\n" + longLine + "\nbeta.lan\n",
         {"node7", "localhost", "alpha.lan"},
         errorReading(file, "line reader: token too long")},
        {"an address stays a name", "10.0.0.5\n", {"node7", "localhost", "10.0.0.5"}, ""},
        {"empty file", "", {"node7", "localhost"}, ""},
        {"one lf", "\n", {"node7", "localhost", ""}, ""},
        {"names repeated as they stand",
         "node7\nlocalhost\n \n",
         {"node7", "localhost", "node7", "localhost", " "},
         ""},
    };
    for (const Case& c : cases) {
        ::unlink(file.c_str());
        // The unlink above clears the previous row's file, so a row without content really meets a
        // missing one; on the first pass there is nothing to remove and the failure does not
        // matter.
        if (c.content) {
            test::writeFile(file, *c.content);
        }
        const Collected got = collect(file, "node7");
        EXPECT_EQ(got.names, c.names) << c.name;
        EXPECT_EQ(got.log, c.log) << c.name;
    }
}

TEST(CollectDNSNames, NoUsablePathOrADirectory) {
    test::TempDir dir;
    // An empty path is logged just like a missing file, with no line about a failed probe.
    Collected got = collect("", "node7");
    EXPECT_EQ(got.names, (Names{"node7", "localhost"}));
    EXPECT_EQ(got.log, kMissing);

    got = collect(dir.path(), "node7");
    EXPECT_EQ(got.names, (Names{"node7", "localhost"}));
    EXPECT_EQ(got.log, kDirectory);

    // A probe that fails for another reason logs it, and the file counts as absent.
    test::writeFile(dir / "plain", "");
    // The path runs through a regular file, so the probe fails with "not a directory" instead of
    // "no such file", and its own line precedes the usual one.
    got = collect(dir / "plain/Vornel_SAN.txt", "node7");
    EXPECT_EQ(got.names, (Names{"node7", "localhost"}));
    EXPECT_EQ(got.log,
              "TS stat " + (dir / "plain/Vornel_SAN.txt") + ": not a directory\n" + kMissing);
}

TEST(CollectDNSNames, UnreadableFileForAnOrdinaryUser) {
    test::TempDir dir;
    const std::string file = dir / "Vornel_SAN.txt";
    test::writeFile(file, "alpha.lan\n");
    // Write permission alone: the file can still be found, but opening it for reading is refused.
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    // Root can read the file whatever its mode, so under root the child becomes user 65534; any
    // other user is already refused and stays as it is.
    const std::optional<uid_t> user = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
    const Collected got = collect(file, "node7", user);
    EXPECT_EQ(got.names, (Names{"node7", "localhost"}));
    // The failure is reported as an error from open, without the message for a missing file.
    EXPECT_EQ(got.log, errorReading(file, "open " + file + ": permission denied"));
}

TEST(CollectDNSNames, HostNameComesFirstAsItIs) {
    // The host name is neither merged with an equal localhost nor dropped when empty, so the list
    // has two entries in both cases.
    EXPECT_EQ(collect("", "localhost").names, (Names{"localhost", "localhost"}));
    EXPECT_EQ(collect("", "").names, (Names{"", "localhost"}));
}

}  // namespace
}  // namespace kelvane
