// Message templates. "%v" and "%s" take the next argument unchanged; a list of
// strings is written as its elements separated by single spaces inside brackets.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

std::string formatMessage(std::string_view messageTemplate,
                          std::initializer_list<std::string_view> arguments);

// "[A B C]"
std::string formatList(const std::vector<std::string>& items);

}  // namespace kelvane
