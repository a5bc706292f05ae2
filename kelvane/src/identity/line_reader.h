// Splits a byte stream into lines as the SAN list file defines them: LF ends a
// line, one CR right before the LF (or at the very end) is dropped, every other
// byte stays. The stream is read in pieces; at most kMaxLineBytes are held.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvane {

// Where the line reader takes its bytes from: a file descriptor, or in tests and
// fuzzing a stand-in that can fail part way.
class ByteSource {
  public:
    struct Outcome {
        std::size_t count = 0;  // bytes placed at the front of the buffer; 0 at the end
        int errorNumber = 0;    // nonzero when the read failed (count is then 0)
    };

    virtual ~ByteSource() = default;
    virtual Outcome read(std::span<char> buffer) = 0;
};

class LineReader {
  public:
    // A line holds at most this many bytes before its LF, a dropped CR included.
    static constexpr std::size_t kMaxLineBytes = 65535;

    enum class Stop { none, end, tooLong, readFailed };

    explicit LineReader(ByteSource& source);

    // The next line, valid until the next call; nullopt once the reader stopped
    // (see stop()). After a read failure the bytes after the last LF still come
    // out as one more line before the reader stops.
    std::optional<std::string_view> next();

    Stop stop() const { return stop_; }
    int readErrorNumber() const { return readErrorNumber_; }

  private:
    void fill();

    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;    // first byte not yet handed out
    std::size_t end_ = 0;      // one past the last byte read
    std::size_t scanned_ = 0;  // bytes after begin_ known to hold no LF
    bool sourceDone_ = false;
    Stop pending_ = Stop::none;  // why the source is done
    Stop stop_ = Stop::none;
    int readErrorNumber_ = 0;
};

}  // namespace kelvane
