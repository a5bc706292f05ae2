/*
 * Leaves one file for each skipped test, with the reason on a single line. reportSkipsToCtest
 * appends a gtest listener when the environment names a directory. The listener clears its reason
 * as a test starts, gathers skip messages while it runs, and writes the file at its end.
 */
#include "skip_report.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/retrying_io.h"
#include "base/unique_fd.h"

namespace kelvane::test {
namespace {

class SkipReport : public ::testing::EmptyTestEventListener {
  public:
    explicit SkipReport(std::string directory) : directory_(std::move(directory)) {}

    void OnTestStart(const ::testing::TestInfo&) override { reason_.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.skipped() && result.message() != nullptr) {
            // The reason without the SCOPED_TRACE lines that gtest appends.
            std::string_view message = result.message();
            // Without a trace, find returns npos and substr keeps the whole message.
            message = message.substr(0, message.find("\nGoogle Test trace:"));
            reason_ += reason_.empty() ? "" : " ";
            reason_ += message;
        }
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Skipped()) {
            return;
        }
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        std::string line =
            "    Skipped " + name + ": " + (reason_.empty() ? "no reason given" : reason_);
        // Line breaks inside a reason become spaces before the closing one is added, so the file
        // holds exactly one line.
        for (char& c : line) {
            c = c == '\n' ? ' ' : c;
        }
        line += "\n";
        // One file a test, named for it: tests that ctest runs side by side
        // never share one. Parameterised names hold '/'.
        std::string fileName = name;
        for (char& c : fileName) {
            c = c == '/' ? '_' : c;
        }
        ::mkdir(directory_.c_str(), 0755);
        const std::string path = directory_ + "/" + fileName;
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        // A file that cannot be opened loses the report but does not fail the test.
        if (fd) {
            [[maybe_unused]] const int written = writeFully(fd.get(), std::string_view(line));
        }
    }

  private:
    std::string directory_;
    std::string reason_;
};

}  // namespace

void reportSkipsToCtest() {
    const char* directory = std::getenv("KELVANE_SKIP_REPORT");
    // Unset and empty both mean no report. gtest's listener list takes ownership of the appended
    // object.
    if (directory != nullptr && *directory != '\0') {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport(directory));
    }
}

}  // namespace kelvane::test
