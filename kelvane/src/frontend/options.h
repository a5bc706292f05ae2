// The tool's two options and their computed defaults.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// The two option globals. Callers rely on their names, InVornelSan and
// OutCertDirectory.
// -inSAN: the SAN list file; by default "Vornel_SAN.txt" beside the executable.
extern std::string InVornelSan;
// -out: the output directory; by default the working directory.
extern std::string OutCertDirectory;

// What a command line asks for, before anything is written.
struct CommandLineOutcome {
    bool proceed = true;    // false: write errorLine and usage, end with status 2
    std::string errorLine;  // the parse error and a newline; empty for a help request
    std::string usage;      // the usage text
};

// Registers both options with the given defaults (the current values of the
// globals are replaced by them), parses argumentVector after its first element
// into the globals, and tells how the command line ends. An empty argument
// vector (no program name either) leaves the defaults in force, as the vector
// {""} that recent kernels substitute for it does.
CommandLineOutcome applyCommandLine(const std::vector<std::string>& argumentVector,
                                    const std::string& sanDefault, const std::string& outDefault);

// Computes the defaults from exePath and the working directory (logging
// "Error: ..." when a default cannot be made absolute), then applies the command
// line. On a help request or a command-line error it writes the message and the
// usage text to standard error and ends the process with status 2.
void setFlags(const std::vector<std::string>& argumentVector, const std::string& exePath);

}  // namespace kelvane
