#include "identity/san_list_reader.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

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
    FileSource source(file.get());
    return readLines(source, path);
}

SanLines readLines(ByteSource& source, const std::string& path) {
    SanLines result;
    LineReader reader(source);
    while (const std::optional<std::string_view> line = reader.next()) {
        result.lines.emplace_back(*line);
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
