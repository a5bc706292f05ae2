// The SAN list file: one DNS name per line, bytes kept as they stand.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "identity/line_list.h"

namespace kelvane {

struct SanLines {
    LineList lines;              // every line completed before any failure
    std::optional<Error> error;  // none when the file was read to its end
};

// The lines of the SAN list file. The name readLines is part of the program's
// contract: callers rely on it.
SanLines readLines(const std::string& path);

class ByteSource;
// The same over bytes from elsewhere (a stand-in in tests); path only names the
// source in a read error. Room for expectedLines lines of expectedOctets octets
// in all is made beforehand.
SanLines readLines(ByteSource& source, const std::string& path, std::size_t expectedLines = 0,
                   std::size_t expectedOctets = 0);

}  // namespace kelvane
