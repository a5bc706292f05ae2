#include "identity/san_list_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "base/unique_fd.h"
#include "identity/line_reader.h"

namespace kelvane {
namespace {

constexpr std::size_t kOctetsPerExpectedLine = 16;
constexpr std::size_t kMaxExpectedLines = std::size_t{1} << 20;

class FileSource final : public ByteSource {
  public:
    explicit FileSource(int fd) : fd_(fd) {}

    Outcome read(std::span<char> buffer) override {
        const ssize_t n = retryOnEintr([&] { return ::read(fd_, buffer.data(), buffer.size()); });
        if (n < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(n), 0};
    }

  private:
    int fd_;
};

}  // namespace

SanLines readLines(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return {{}, systemError("open", path, errno)};
    }
    // A long list grows its buffers a score of times, copying every line each
    // time; room for all the octets of a regular file and for one line in 16
    // of them saves that (a line of a host name and its LF is rarely shorter).
    // The room is bounded, so that a huge file reserves no more than 32 MiB.
    struct stat info = {};
    const std::size_t expectedOctets = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)
                                           ? std::min(static_cast<std::size_t>(info.st_size),
                                                      kMaxExpectedLines * kOctetsPerExpectedLine)
                                           : 0;
    FileSource source(file.get());
    return readLines(source, path, expectedOctets / kOctetsPerExpectedLine, expectedOctets);
}

SanLines readLines(ByteSource& source, const std::string& path, std::size_t expectedLines,
                   std::size_t expectedOctets) {
    SanLines result;
    result.lines.reserve(expectedLines, expectedOctets);
    LineReader reader(source);
    while (const std::optional<std::string_view> line = reader.next()) {
        result.lines.append(*line);
    }
    switch (reader.stop()) {
        case LineReader::Stop::tooLong:
            result.error = Error("line reader: token too long");
            break;
        case LineReader::Stop::readFailed:
            result.error = systemError("read", path, reader.readErrorNumber());
            break;
        case LineReader::Stop::none:
        case LineReader::Stop::end:
            break;
    }
    return result;
}

}  // namespace kelvane
