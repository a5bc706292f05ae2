// Lines whose octets lie one after another in one buffer, each line a view of
// it: a list of a hundred thousand names costs no heap block per name. Moving
// a list keeps its views valid; copying would not, so it cannot be copied.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace kelvane {

class LineList {
  public:
    LineList() = default;
    LineList(LineList&&) noexcept = default;
    LineList& operator=(LineList&&) noexcept = default;
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList&) = delete;
    ~LineList() = default;

    // Room for this many lines holding this many octets in all.
    void reserve(std::size_t lines, std::size_t octets);
    // Copies the line's octets in, after the others.
    void append(std::string_view line);
    // Copies these lines' octets in and puts the lines before the others.
    void prepend(std::span<const std::string_view> lines);

    const std::vector<std::string_view>& views() const noexcept { return views_; }
    std::size_t size() const noexcept { return views_.size(); }
    bool empty() const noexcept { return views_.empty(); }

  private:
    // Appends the octets, moving the buffer (and every view with it) when it
    // is full; returns the offset at which they start.
    std::size_t store(std::string_view octets);

    std::vector<char> octets_;
    std::vector<std::string_view> views_;
};

}  // namespace kelvane
