#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "base/retrying_io.h"

namespace kelvane {
namespace {

// Every message of the process goes out under this lock, and a fatal line
// keeps it: nothing that another thread writes can follow the fatal line.
std::mutex writing;

void writeMessage(int fd, std::string_view text) {
    const std::lock_guard lock(writing);
    writeFully(fd, text);
}

}  // namespace

// One write(2) per message; only a short write is continued. Failures are not
// reported.
void printOut(std::string_view text) {
    writeMessage(STDOUT_FILENO, text);
}

void writeErr(std::string_view text) {
    writeMessage(STDERR_FILENO, text);
}

namespace {

// "YYYY/MM/DD HH:MM:SS " into out, without allocating; its length, or 0.
std::size_t formatTimestamp(std::time_t when, char (&out)[64]) {
    std::tm local{};
    localtime_r(&when, &local);
    const int n =
        std::snprintf(out, sizeof out, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return n > 0 ? std::min(static_cast<std::size_t>(n), sizeof out - 1) : 0;
}

// A run ends on one fatal line, its last message: the thread that writes it
// takes the lock on messages for good, so that a second thread that meets a
// fatal failure at the same moment (memory running out on several workers),
// or that has a message of its own, waits for the first one's _exit.
void takeFatalLine() noexcept {
    writing.lock();
}

}  // namespace

std::string logTimestamp(std::time_t when) {
    char text[64];
    return {text, formatTimestamp(when, text)};
}

namespace {

// The log line of message: timestamp, message, and a newline where it has none.
std::string stampedLine(std::string_view message) {
    std::string line = logTimestamp(std::time(nullptr));
    line.append(message);
    if (message.empty() || message.back() != '\n') {
        line.push_back('\n');
    }
    return line;
}

}  // namespace

void logLine(std::string_view message) {
    writeErr(stampedLine(message));
}

void fatal(std::string_view message) {
    const std::string line = stampedLine(message);
    takeFatalLine();
    writeFully(STDERR_FILENO, line);
    // At once, without exit handlers and without destroying static objects:
    // worker threads (the key search) may still be using them, and nothing is
    // left to flush, since every message went out in its own write.
    ::_exit(1);
}

void fatalWithoutAllocating(std::string_view message) noexcept {
    takeFatalLine();
    char timestamp[64];
    const std::size_t stamped = formatTimestamp(std::time(nullptr), timestamp);
    const int length = static_cast<int>(std::min<std::size_t>(message.size(), 400));
    const bool hasNewline = length > 0 && message[static_cast<std::size_t>(length) - 1] == '\n';
    char line[512];
    // "%.*s" reads at most length octets of the message, which needs no NUL.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
    const int n = std::snprintf(line, sizeof line, "%.*s%.*s%s", static_cast<int>(stamped),
                                timestamp, length, message.data(), hasNewline ? "" : "\n");
    // NOLINTEND(bugprone-suspicious-stringview-data-usage)
    if (n > 0) {
        writeFully(STDERR_FILENO,
                   std::string_view(
                       line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
    }
    ::_exit(1);
}

}  // namespace kelvane

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Under ThreadSanitizer: fatal() ends the process with _exit while the key
// search's workers may still run, on purpose, so that is no thread leak.
extern "C" const char* __tsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
    return "report_thread_leaks=0";
}
#endif
#endif
