#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kelvane {
namespace {

void writeAll(int fd, std::string_view text) {
    // One write(2) per message; the loop only continues a short write.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void printOut(std::string_view text) {
    writeAll(STDOUT_FILENO, text);
}

void writeErr(std::string_view text) {
    writeAll(STDERR_FILENO, text);
}

std::string logTimestamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    int n =
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return {text, n > 0 ? static_cast<std::size_t>(n) : 0};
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
    logLine(message);
    std::exit(1);
}

}  // namespace kelvane
