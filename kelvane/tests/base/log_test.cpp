/*
 * Checks the timestamp text in this process, and what the writing and ending functions do from
 * outside. That code runs in a child, and the parent examines its standard error, its exit status
 * and the string it returned, which stays empty when the child ends before returning. To count the
 * write calls as well, writesOf gives the child a packet socket as its output.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "child_process.h"

namespace kelvane {
namespace {

using test::runInChildWithResult;

// TZ belongs to the whole process, so the fixture puts the saved value back, or unsets TZ if there
// was none; otherwise a zone set here would carry over into later tests.
class LogTimestamp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // The C library may keep the zone it last read, so tzset has to follow a change of TZ.
    static void useZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(LogTimestamp, LocalDateAndTime) {
    useZone("UTC0");
    EXPECT_EQ(logTimestamp(0), "1970/01/01 00:00:00 ");
    EXPECT_EQ(logTimestamp(1797724799), "2026/12/19 23:59:59 ");
    // Local time, not UTC: five and a half hours ahead crosses midnight here.
    useZone("XST-5:30");
    // A POSIX zone states what is added to local time to reach UTC, so -5:30 lies east: 23:59:59
    // plus 5:30 is 05:29:59 the next day. YST8 lies west, and second 0 becomes 16:00 on 31
    // December.
    EXPECT_EQ(logTimestamp(1797724799), "2026/12/20 05:29:59 ");
    useZone("YST8");
    EXPECT_EQ(logTimestamp(0), "1969/12/31 16:00:00 ");
}

TEST_F(LogTimestamp, YearHasAtLeastFourDigits) {
    useZone("UTC0");
    // The year is padded to four digits but not cut to them: year 10000 makes the stamp one
    // character longer, and year 999 gets a leading zero.
    EXPECT_EQ(logTimestamp(253402300800), "10000/01/01 00:00:00 ");
    EXPECT_EQ(logTimestamp(-30610310400), "0999/12/31 00:00:00 ");
}

// Each recv on a SOCK_SEQPACKET socket returns exactly one write(2) of the peer.
std::vector<std::string> writesOf(const std::function<void()>& body) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair";
        return {};
    }
    // The child has ended by the time this returns, and nothing is read before that, so all that
    // body writes must fit in the socket's buffer; a write without room would block.
    auto child = runInChildWithResult([&] {
        ::dup2(pair[1], STDERR_FILENO);
        ::dup2(pair[1], STDOUT_FILENO);
        body();
        return std::string();
    });
    ::close(pair[1]);
    EXPECT_EQ(child.status, 0);
    std::vector<std::string> writes;
    // Larger than the longest line written here, 60021 bytes, because a packet that does not fit
    // loses its tail.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(pair[0], buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        writes.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(pair[0]);
    return writes;
}

TEST(LogLine, TimestampMessageAndOneNewline) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    auto writes = writesOf([] {
        logLine("Created ca.crt");
        logLine("ends with its own newline\n");
        logLine("");
        logLine("two\nlines");
    });
    ASSERT_EQ(writes.size(), 4u);
    std::vector<std::string> messages;
    // Taken after the child has ended, so the stamps are equal or earlier; up to two seconds of
    // delay are accepted.
    const std::time_t now = std::time(nullptr);
    for (const auto& w : writes) {
        // The stamp takes 20 characters: 10 for the date, 8 for the time and a space after each.
        ASSERT_GE(w.size(), 20u) << w;
        const std::string stamp = w.substr(0, 20);
        EXPECT_TRUE(stamp == logTimestamp(now) || stamp == logTimestamp(now - 1) ||
                    stamp == logTimestamp(now - 2))
            << stamp;
        messages.push_back(w.substr(20));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Created ca.crt\n", "ends with its own newline\n",
                                                  "\n", "two\nlines\n"}));
}

TEST(LogLine, LongMessageIsStillOneWrite) {
    const std::string message(60000, 'x');
    auto writes = writesOf([&] {
        logLine(message);
        printOut(message);
        writeErr(message);
    });
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 20 + message.size() + 1);
    EXPECT_EQ(writes[1], message);
    EXPECT_EQ(writes[2], message);
}

TEST(LogLine, PrintOutAndWriteErrAddNothing) {
    auto child = runInChildWithResult([] {
        writeErr("Usage of x:\n");
        writeErr("no newline");
        return std::string();
    });
    EXPECT_EQ(child.err, "Usage of x:\nno newline");
}

TEST(Fatal, LogsTheLineAndEndsWithStatusOne) {
    auto child = runInChildWithResult([] {
        fatal("Certs directory doesn't exist: /x");
        return std::string("not reached");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.result, "");
    ASSERT_GE(child.err.size(), 20u);
    EXPECT_EQ(child.err.substr(20), "Certs directory doesn't exist: /x\n");
}

// Threads still at work on a static object when the run ends: std::exit would
// destroy it under their feet and run the exit handlers; fatal does neither.
TEST(Fatal, EndsWithoutExitHandlersWhileThreadsRun) {
    auto child = runInChildWithResult([] {
        // Every element is 1, so a thread sums to 65536 for as long as the vector is intact.
        static std::vector<std::uint64_t> shared(1 << 16, 1);
        std::atexit([] { writeErr("exit handler ran\n"); });
        std::atomic<int> started{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i) {
            workers.emplace_back([&started] {
                ++started;
                for (;;) {
                    std::uint64_t sum = 0;
                    for (std::uint64_t value : shared) {
                        sum += value;
                    }
                    if (sum != shared.size()) {
                        writeErr("the static object went\n");
                    }
                }
            });
        }
        // fatal has to meet all four threads running, not still being created.
        while (started < 4) {
            std::this_thread::yield();
        }
        fatal("Create ca.crt failed: open /x/ca.crt: is a directory");
        return std::string("not reached");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.result, "");
    ASSERT_GE(child.err.size(), 20u);
    EXPECT_EQ(child.err.substr(20), "Create ca.crt failed: open /x/ca.crt: is a directory\n");
}

// For memory running out: the same line, and an end that runs no exit
// handlers (which may allocate).
TEST(FatalWithoutAllocating, LogsTheLineAndEndsWithStatusOneWithoutExitHandlers) {
    auto child = runInChildWithResult([] {
        std::atexit([] { writeErr("exit handler ran\n"); });
        fatalWithoutAllocating("Out of memory");
        return std::string("not reached");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.result, "");
    ASSERT_GE(child.err.size(), 20u);
    EXPECT_EQ(child.err.substr(0, 20).find_first_not_of("0123456789/: "), std::string::npos);
    EXPECT_EQ(child.err.substr(20), "Out of memory\n");

    child = runInChildWithResult([] {
        fatalWithoutAllocating("ends with its own newline\n");
        return std::string();
    });
    EXPECT_EQ(child.err.substr(20), "ends with its own newline\n");
    child = runInChildWithResult([] {
        fatalWithoutAllocating(std::string(1000, 'x'));
        return std::string();
    });
    // The message is cut to its first 400 characters, and the newline still follows.
    EXPECT_EQ(child.err.substr(20), std::string(400, 'x') + "\n");
}

}  // namespace
}  // namespace kelvane
