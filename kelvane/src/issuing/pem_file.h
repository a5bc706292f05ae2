// Writing one output file: create or truncate it, write its PEM text, log
// "<name> created at <path>".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvane {

enum class PemFileKind {
    certificate,  // "CERTIFICATE", opened read-write, mode 0666 when created
    privateKey,   // "RSA PRIVATE KEY", opened write-only, mode 0600 when created
};

// Ends the run with failureTemplate (its %v replaced by the error text) when the
// file cannot be written in full.
void writePemFile(const std::string& outCertDirectory, std::string_view fileName, PemFileKind kind,
                  std::span<const std::uint8_t> der, std::string_view failureTemplate);

}  // namespace kelvane
