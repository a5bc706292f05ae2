/*
 * Builds message text by appending to a local string, templates in one left-to-right pass and
 * lists element by element.
 */
#include "base/message_format.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

std::string formatMessage(std::string_view messageTemplate,
                          std::initializer_list<std::string_view> arguments) {
    std::string text;
    text.reserve(messageTemplate.size());
    auto next = arguments.begin();
    for (std::size_t i = 0; i < messageTemplate.size(); ++i) {
        char c = messageTemplate[i];
        // A marker without an argument left stays as text: "%v: %s" with only "x" gives "x: %s".
        // Surplus arguments are ignored.
        if (c == '%' && i + 1 < messageTemplate.size() &&
            (messageTemplate[i + 1] == 'v' || messageTemplate[i + 1] == 's') &&
            next != arguments.end()) {
            // Inserted text is not scanned again, so a "%v" inside an argument survives.
            text.append(*next++);
            ++i;
            continue;
        }
        text.push_back(c);
    }
    return text;
}

// An empty list gives "[]".
std::string formatList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text.push_back(' ');
        }
        text.append(items[i]);
    }
    text.push_back(']');
    return text;
}

}  // namespace kelvane
