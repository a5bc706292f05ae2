// Writing one output file: create or truncate it, write its PEM text, log
// "<name> created at <path>".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvane {

enum class PemFileKind {
    certificate,  // "CERTIFICATE", opened read-write, mode 0666 when created
    privateKey,   // "RSA PRIVATE KEY", opened write-only, mode 0600 when created
};

// Writes the file and logs its success line, or returns the error of the step
// that failed ("open <path>: <reason>", "write <path>: ...", "fsync ...",
// "close ..."), which the caller puts into its own fatal line. A failed open
// neither creates nor truncates the file. Callers rely on the name writePemFile.
Status writePemFile(const std::string& outCertDirectory, std::string_view fileName,
                    PemFileKind kind, std::span<const std::uint8_t> der);

}  // namespace kelvane
