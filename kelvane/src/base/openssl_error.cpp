#include "base/openssl_error.h"

#include <openssl/err.h>

#include <string>

namespace kelvane {

std::string takeOpenSslError() {
    unsigned long code = ERR_get_error();
    std::string text = "unknown error";
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) {
            text = reason;
        } else {
            char buffer[256];
            ERR_error_string_n(code, buffer, sizeof buffer);
            text = buffer;
        }
    }
    ERR_clear_error();
    return text;
}

}  // namespace kelvane
