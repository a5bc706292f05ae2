/*
 * Builds the text piece by piece, adding a default clause only for a nonempty default.
 */
#include "expected_usage.h"

#include <string>

namespace kelvane::test {

std::string expectedUsage(const std::string& program, const std::string& sanDefault,
                          const std::string& outDefault) {
    std::string text = "Usage of " + program +
                       ":\n"
                       "  -inSAN string\n"
                       "    \tInput file containing a list of Subject Alternate Names (line "
                       "separated)";
    if (!sanDefault.empty()) {
        text += " (default \"" + sanDefault + "\")";
    }
    // The leading newline ends the -inSAN entry here, after its optional default, so that clause
    // stays on the description's line.
    text += "\n  -out string\n    \tDirectory to output certificates to";
    if (!outDefault.empty()) {
        text += " (default \"" + outDefault + "\")";
    }
    return text + "\n";
}

}  // namespace kelvane::test
