// A byte source that hands out a text in pieces of a fixed size and then, at
// its end, either reports the end or fails with an error number: the stand-in
// for a file whose reads come back short or fail part way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "identity/line_reader.h"

namespace kelvane::test {

class PieceSource final : public ByteSource {
  public:
    PieceSource(std::string content, std::size_t piece, int failWith = 0)
        : content_(std::move(content)), piece_(piece), failWith_(failWith) {}

    Outcome read(std::span<char> buffer) override {
        ++reads_;
        if (at_ == content_.size()) {
            return {0, failWith_};
        }
        const std::size_t n = std::min({piece_, buffer.size(), content_.size() - at_});
        std::copy_n(content_.data() + at_, n, buffer.data());
        at_ += n;
        return {n, 0};
    }
    int reads() const { return reads_; }

  private:
    std::string content_;
    std::size_t piece_;
    int failWith_;
    std::size_t at_ = 0;
    int reads_ = 0;
};

}  // namespace kelvane::test
