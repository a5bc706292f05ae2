/*
 * Builds the exact text that tests compare with a run's output. expectedStdout appends step by
 * step and returns at the requested one, so for the same arguments each shorter result is a prefix
 * of the longer ones, and a test can cut out one step's share by length.
 */
#include "expected_output.h"

namespace kelvane::test {

std::string expectedStdout(const std::string& out, const std::string& san, Through through) {
    std::string text = "-------- Kelvane --------\n";
    if (through == Through::start) {
        return text;
    }
    // An empty san still leaves its label and the trailing space.
    text +=
        "-------- Starting Certificate Creation --------\n"
        "Options: \n Output Directory: " +
        out + "\n Input SAN List: " + san + "\n";
    if (through == Through::options) {
        return text;
    }
    text += "-------- Creating CA Cert --------\n";
    if (through == Through::ca) {
        return text;
    }
    text += "-------- Creating Server Cert --------\n";
    if (through == Through::server) {
        return text;
    }
    return text + kCompletionBanner;
}

std::string outputPath(const std::string& out, const std::string& name) {
    // Only the exact string "/" is special: "/tmp/" would give "/tmp//ca.crt".
    return (out == "/" ? "" : out) + "/" + name;
}

std::string createdLines(const std::string& out, std::initializer_list<const char*> names) {
    std::string lines;
    // An empty list gives an empty string.
    for (const char* name : names) {
        lines += "TS " + std::string(name) + " created at " + outputPath(out, name) + "\n";
    }
    return lines;
}

std::string sanMissingLine(const std::string& san) {
    return "TS Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names: " +
           san + "\n";
}

std::string sanDirectoryLine(const std::string& san) {
    return "TS Vornel SAN is a directory instead of file, certificate won't contain Subject "
           "Alternate Names: " +
           san + "\n";
}

}  // namespace kelvane::test
