/*
 * Keeps a sorted table of string options that point at variables owned by the caller. parse()
 * walks the arguments from left to right and writes each value straight through its pointer, and
 * usageText() prints the same table. Options must be registered before parsing, and their
 * variables must outlive it. Values stored before an error or a help request stay stored.
 */
#include "frontend/flag_set.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/quoted_text.h"

namespace kelvane {

void FlagSet::addString(std::string name, std::string usage, std::string* value) {
    // The default is copied here, so later writes through the pointer do not alter the usage text.
    // Registering a name again replaces its earlier entry.
    flags_[std::move(name)] = StringFlag{std::move(usage), value, *value};
}

FlagParseResult FlagSet::parse(const std::vector<std::string>& arguments) const {
    using Outcome = FlagParseResult::Outcome;
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        // The size test also keeps argument[1] in range below; an empty argument ends the options
        // too.
        if (argument.size() < 2 || argument[0] != '-') {
            break;
        }
        std::size_t dashes = 1;
        if (argument[1] == '-') {
            if (argument.size() == 2) {
                break;  // "--" ends the options
            }
            dashes = 2;
        }
        std::string_view namePart = std::string_view(argument).substr(dashes);
        if (namePart.empty() || namePart[0] == '-' || namePart[0] == '=') {
            return {Outcome::error, "bad flag syntax: " + argument};
        }
        ++next;
        std::string_view name = namePart;
        std::string_view inlineValue;
        bool hasValue = false;
        // Only the first "=" splits: "-out=a=b" gives the name "out" and the value "a=b", while
        // "-out=" gives an empty value and does not consume the next argument.
        if (std::size_t equals = namePart.find('=', 1); equals != std::string_view::npos) {
            name = namePart.substr(0, equals);
            inlineValue = namePart.substr(equals + 1);
            hasValue = true;
        }
        auto flag = flags_.find(std::string(name));
        if (flag == flags_.end()) {
            // Checked only after the lookup fails, so a registered "help" or "h" takes precedence.
            if (name == "help" || name == "h") {
                return {Outcome::help, {}};
            }
            return {Outcome::error, "flag provided but not defined: -" + std::string(name)};
        }
        if (hasValue) {
            flag->second.value->assign(inlineValue);
        } else if (next < arguments.size()) {
            // The next argument is taken whatever it looks like: "-out -inSAN" stores "-inSAN" as
            // the value of out.
            flag->second.value->assign(arguments[next++]);
        } else {
            return {Outcome::error, "flag needs an argument: -" + std::string(name)};
        }
    }
    return {};
}

std::string FlagSet::usageText(std::string_view programName) const {
    std::string text = "Usage of ";
    text.append(programName);
    text.append(":\n");
    for (const auto& [name, flag] : flags_) {
        text.append("  -");
        text.append(name);
        text.append(" string\n    \t");
        text.append(flag.usage);
        if (!flag.defaultText.empty()) {
            text.append(" (default ");
            text.append(quotedText(flag.defaultText));
            text.push_back(')');
        }
        text.push_back('\n');
    }
    return text;
}

}  // namespace kelvane
