// The program's two output streams. Every message goes out in one write(2), so
// standard output and standard error interleave in program order on a terminal.
// Failed writes are not reported; a closed pipe ends the process by SIGPIPE.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kelvane {

// Writes text to standard output as it stands (banners, the options summary).
void printOut(std::string_view text);

// Writes text to standard error as it stands, without a timestamp (usage text).
void writeErr(std::string_view text);

// "YYYY/MM/DD HH:MM:SS " for the given moment in the local time zone.
std::string logTimestamp(std::time_t when);

// A log line on standard error: the local timestamp, then the message, then a
// newline unless the message already ends with one.
void logLine(std::string_view message);

// A log line after which the process ends at once with status 1, by _exit:
// no exit handlers run and no static object is destroyed, so threads still
// running meanwhile find everything in place. It is the run's last message:
// any other thread that writes, or fails, from then on waits for the exit.
[[noreturn]] void fatal(std::string_view message);

// The same line for where memory has run out (the new handler), where fatal()
// cannot serve, since it builds a std::string. This one formats the line on
// the stack, writes it in one write(2), and ends the process with _exit(1).
// The message is cut at 400 bytes.
[[noreturn]] void fatalWithoutAllocating(std::string_view message) noexcept;

}  // namespace kelvane
