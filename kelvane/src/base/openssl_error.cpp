#include "base/openssl_error.h"

#include <openssl/err.h>

#include <cstring>
#include <string>

namespace kelvane {
namespace {

// The function name that raiseOpenSslError records with its entries, which
// tells them apart from OpenSSL's own: OpenSSL records the name of the C
// function that raised the error, and none of its functions has this name.
constexpr char kOwnFunction[] = "kelvane";

// The text of the queue's earliest entry, or whenEmpty; empties the queue.
std::string takeError(const char* whenEmpty) {
    const char* function = nullptr;
    const char* data = nullptr;
    int flags = 0;
    unsigned long code = ERR_get_error_all(nullptr, nullptr, &function, &data, &flags);
    std::string text = whenEmpty;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) {
            text = reason;
        } else {
            char buffer[256];
            ERR_error_string_n(code, buffer, sizeof buffer);
            text = buffer;
        }
        if (function != nullptr && std::strcmp(function, kOwnFunction) == 0 && data != nullptr &&
            (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
            text += ": ";
            text += data;
        }
    }
    ERR_clear_error();
    return text;
}

}  // namespace

std::string takeOpenSslError() {
    return takeError("unknown error");
}

std::string takeArithmeticError() {
    return takeError("Out of memory");
}

void raiseOpenSslError(int library, int reason, const std::string& text) {
    ERR_new();
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, kOwnFunction);
    ERR_set_error(library, reason, "%s", text.c_str());
}

}  // namespace kelvane
