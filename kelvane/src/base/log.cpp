#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "base/retrying_io.h"

namespace kelvane {

// One write(2) per message; only a short write is continued. Failures are not
// reported.
void printOut(std::string_view text) {
    writeFully(STDOUT_FILENO, text);
}

void writeErr(std::string_view text) {
    writeFully(STDERR_FILENO, text);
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

// A run ends on one fatal line: where two threads meet a fatal failure at
// once (memory running out on several workers), the second waits for the
// first one's _exit instead of writing a line of its own.
std::atomic_flag fatalLineTaken = ATOMIC_FLAG_INIT;

void takeFatalLine() noexcept {
    if (fatalLineTaken.test_and_set()) {
        while (true) {
            ::pause();
        }
    }
}

}  // namespace

std::string logTimestamp(std::time_t when) {
    char text[64];
    return {text, formatTimestamp(when, text)};
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::time(nullptr));
    line.append(message);
    if (message.empty() || message.back() != '\n') {
        line.push_back('\n');
    }
    writeErr(line);
}

void fatal(std::string_view message) {
    takeFatalLine();
    logLine(message);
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
