// The command-line option parser. Options are string-valued and written as
// -name value, -name=value, --name value or --name=value; processing stops at
// the first argument that is not an option, after "--", and at a lone "-".
// Names are matched exactly: no abbreviations, no permutation.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct FlagParseResult {
    enum class Outcome {
        parsed,  // every option applied; the caller goes on
        help,    // -h or -help: the caller shows the usage text
        error,   // message holds the reason, without a newline
    };
    Outcome outcome = Outcome::parsed;
    std::string message;
};

class FlagSet {
  public:
    // Registers a string option writing to *value. The usage text shows the
    // value *value holds now as the default.
    void addString(std::string name, std::string usage, std::string* value);

    // Parses the arguments that follow the program name. Each option's value is
    // stored as it is written; the last occurrence wins.
    FlagParseResult parse(const std::vector<std::string>& arguments) const;

    // "Usage of <program>:\n" and, for each option in byte order of the names,
    // "  -name string\n    \t<usage>", " (default \"...\")" when the recorded
    // default is not empty, and "\n".
    std::string usageText(std::string_view programName) const;

  private:
    struct StringFlag {
        std::string usage;
        std::string* value = nullptr;
        std::string defaultText;
    };
    std::map<std::string, StringFlag> flags_;
};

}  // namespace kelvane
