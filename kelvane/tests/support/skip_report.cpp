#include "skip_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kelvane::test {
namespace {

class SkipReport : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { reason_.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.skipped() && result.message() != nullptr) {
            reason_ += reason_.empty() ? "" : " ";
            reason_ += result.message();
        }
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Skipped()) {
            return;
        }
        std::string line = std::string("    Skipped ") + test.test_suite_name() + "." +
                           test.name() + ": " + (reason_.empty() ? "no reason given" : reason_);
        for (char& c : line) {
            c = c == '\n' ? ' ' : c;
        }
        line += "\n";
        // ctest is the parent. Appending, so that an output file is written
        // at its end rather than from its start.
        const std::string ctestOutput = "/proc/" + std::to_string(::getppid()) + "/fd/1";
        const int fd = ::open(ctestOutput.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }

  private:
    std::string reason_;
};

}  // namespace

void reportSkipsToCtest() {
    if (std::getenv("KELVANE_SKIP_REPORT") != nullptr) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
    }
}

}  // namespace kelvane::test
