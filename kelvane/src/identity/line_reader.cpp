#include "identity/line_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace kelvane {
namespace {

std::string_view dropFinalCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

// One byte more than the longest line, so that a full buffer without an LF
// already holds a line that is too long.
LineReader::LineReader(ByteSource& source) : source_(source), buffer_(kMaxLineBytes + 1) {}

std::optional<std::string_view> LineReader::next() {
    while (stop_ == Stop::none) {
        const std::size_t from = begin_ + scanned_;
        const void* found = std::memchr(buffer_.data() + from, '\n', end_ - from);
        if (found != nullptr) {
            const auto lf =
                static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
            std::string_view line(buffer_.data() + begin_, lf - begin_);
            begin_ = lf + 1;
            scanned_ = 0;
            return dropFinalCr(line);
        }
        scanned_ = end_ - begin_;
        if (scanned_ > kMaxLineBytes) {
            stop_ = Stop::tooLong;
        } else if (!sourceDone_) {
            fill();
        } else if (begin_ < end_) {
            // The last line has no LF, or the read failed inside a line.
            std::string_view piece(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            return dropFinalCr(piece);
        } else {
            stop_ = pending_;
        }
    }
    return std::nullopt;
}

// Moves the unfinished line to the front when the buffer is full, then reads
// behind it.
void LineReader::fill() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const ByteSource::Outcome outcome =
        source_.read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
    if (outcome.errorNumber != 0) {
        sourceDone_ = true;
        pending_ = Stop::readFailed;
        readErrorNumber_ = outcome.errorNumber;
    } else if (outcome.count == 0) {
        sourceDone_ = true;
        pending_ = Stop::end;
    } else {
        end_ += std::min(outcome.count, buffer_.size() - end_);
    }
}

}  // namespace kelvane
