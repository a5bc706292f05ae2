/*
 * Works out default paths, lets the command line override them and leaves the results in two
 * globals. setFlags() builds the defaults from the working directory and the executable's path,
 * then hands them to applyCommandLine(), which registers and parses the options but neither prints
 * nor exits. Its outcome tells setFlags() whether to return or to write the messages and end the
 * process with status 2.
 */
#include "frontend/options.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/path_text.h"
#include "base/result.h"
#include "frontend/flag_set.h"
#include "frontend/working_directory.h"

namespace kelvane {

std::string InVornelSan;
std::string OutCertDirectory;

CommandLineOutcome applyCommandLine(const std::vector<std::string>& argumentVector,
                                    const std::string& sanDefault, const std::string& outDefault) {
    FlagSet flags;
    // Must precede addString(), which records the current value as the default.
    InVornelSan = sanDefault;
    flags.addString("inSAN",
                    "Input file containing a list of Subject Alternate Names (line separated)",
                    &InVornelSan);
    OutCertDirectory = outDefault;
    flags.addString("out", "Directory to output certificates to", &OutCertDirectory);

    if (argumentVector.empty()) {
        // No program name and nothing to parse. Linux 5.18 and later hand such a
        // process the vector {""} instead, which parses to the defaults as well,
        // so the tool behaves the same on every kernel.
        return {};
    }
    FlagParseResult result =
        flags.parse(std::vector<std::string>(argumentVector.begin() + 1, argumentVector.end()));
    switch (result.outcome) {
        case FlagParseResult::Outcome::parsed:
            return {};
        case FlagParseResult::Outcome::help:
            // The empty error line lets setFlags() print the usage alone; a help request still
            // ends with status 2.
            return {false, {}, flags.usageText(argumentVector.front())};
        case FlagParseResult::Outcome::error:
            break;
    }
    return {false, result.message + "\n", flags.usageText(argumentVector.front())};
}

void setFlags(const std::vector<std::string>& argumentVector, const std::string& exePath) {
    Result<std::string> directory = workingDirectory();
    Result<std::string> certPath = absolutePath(directory ? *directory : std::string());
    if (!certPath) {
        logLine("Error: " + certPath.error().text());
    }
    // The ".." takes away the program's own name: "/opt/app/tool" leads to
    // "/opt/app/Vornel_SAN.txt".
    Result<std::string> sanPath = absolutePath(joinPath({exePath, "..", "/Vornel_SAN.txt"}));
    if (!sanPath) {
        logLine("Error: " + sanPath.error().text());
    }
    // A default that could not be resolved has only been logged; it goes in as an empty string,
    // which the matching option can still replace.
    CommandLineOutcome outcome = applyCommandLine(
        argumentVector, sanPath ? *sanPath : std::string(), certPath ? *certPath : std::string());
    if (outcome.proceed) {
        return;
    }
    if (!outcome.errorLine.empty()) {
        writeErr(outcome.errorLine);
    }
    writeErr(outcome.usage);
    std::exit(2);
}

}  // namespace kelvane
