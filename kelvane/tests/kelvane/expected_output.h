// What a run into an output directory writes on its two streams, built from
// its parameters: the banners and the options summary on standard output, and
// the log lines of standard error with their timestamps masked as
// maskTimestamps masks them ("TS ").
#pragma once

#include <initializer_list>
#include <string>

namespace kelvane::test {

// The four output files, in the order a run writes them.
inline constexpr const char* kOutputFiles[] = {"ca.crt", "ca.key", "vornel.crt", "vornel.key"};

// The last line of a successful run's standard output.
inline constexpr const char* kCompletionBanner =
    "-------- Certificate Creation Complete --------\n";

// How far a run's standard output goes: through the start banner, the options
// summary, the CA banner, the server banner, or the completion banner.
enum class Through { start, options, ca, server, completion };

// Standard output of a run into out (absolute and clean) with the SAN list
// path san (empty when the run dropped it), up to and including `through`.
std::string expectedStdout(const std::string& out, const std::string& san,
                           Through through = Through::completion);

// The path of file name in out, by the run's joining rule ("/ca.crt" when out
// is the root).
std::string outputPath(const std::string& out, const std::string& name);

// The success log lines of the named files in out, in that order.
std::string createdLines(const std::string& out,
                         std::initializer_list<const char*> names = {"ca.crt", "ca.key",
                                                                     "vornel.crt", "vornel.key"});

// The log lines of a SAN list path that is missing, or that is a directory.
std::string sanMissingLine(const std::string& san);
std::string sanDirectoryLine(const std::string& san);

}  // namespace kelvane::test
