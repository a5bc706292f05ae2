// Running a program as its users do, and collecting what it writes.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

struct ProcessOptions {
    std::string workingDirectory;  // empty: the test's own
    // Variables to set ("NAME" -> value) and to remove (value std::nullopt), on
    // top of the test's environment.
    std::map<std::string, std::optional<std::string>> environment;
    bool clearEnvironment = false;     // start from an empty environment instead
    std::optional<uid_t> runAsUser;    // drop to this uid (and gid, no groups), e.g. 65534
    std::optional<mode_t> umask;       // umask of the child
    std::string standardInput;         // written to the child's stdin, then closed
    bool emptyArgumentVector = false;  // exec with argc == 0 (argv[0] is still the file)
    std::string programName;           // argv[0] as the program sees it; empty: the file
    // Standard output and error share one SOCK_SEQPACKET socket, so that each
    // write(2) of the child arrives as one entry of writes, in program order.
    bool recordWrites = false;
};

struct ProcessResult {
    std::string out;                  // standard output
    std::string err;                  // standard error
    int status = -1;                  // exit status, or 128 + signal number
    std::vector<std::string> writes;  // with recordWrites: every write to either stream
};

// argv[0] is the file to run (a path, or a name looked up in PATH).
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Each line that starts with a log timestamp "YYYY/MM/DD HH:MM:SS " has it
// replaced by "TS ", so that log output can be compared byte for byte.
std::string maskTimestamps(const std::string& text);

// The path of the built kelvane binary.
std::string kelvaneBinary();

// Copies the built binary to directory/kelvane (mode 0755) and returns that
// path: for runs whose binary must stand elsewhere, or be reachable by another
// user than the build tree is.
std::string copyKelvaneInto(const std::string& directory);

}  // namespace kelvane::test
