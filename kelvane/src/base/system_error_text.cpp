/*
 * Turns an errno value into lower-case prose and puts the failed operation in front of it, so that
 * both systemError() overloads word the same code alike.
 */
#include "base/system_error_text.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace kelvane {

std::string errnoDescription(int errorNumber) {
    // The description is untranslated whatever the locale, and null for an unknown number.
    const char* description = ::strerrordesc_np(errorNumber);
    if (description == nullptr) {
        return "errno " + std::to_string(errorNumber);
    }
    std::string text(description);
    for (char& c : text) {
        // tolower() is undefined for negative values other than EOF, hence the cast through
        // unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

Error systemError(std::string_view operation, std::string_view path, int errorNumber) {
    std::string text(operation);
    text.push_back(' ');
    text.append(path);
    text.append(": ");
    text.append(errnoDescription(errorNumber));
    return Error(std::move(text));
}

Error systemError(std::string_view call, int errorNumber) {
    std::string text(call);
    text.append(": ");
    text.append(errnoDescription(errorNumber));
    return Error(std::move(text));
}

}  // namespace kelvane
