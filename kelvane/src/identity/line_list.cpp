#include "identity/line_list.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kelvane {

void LineList::reserve(std::size_t lines, std::size_t octets) {
    views_.reserve(lines);
    octets_.reserve(octets);
}

std::size_t LineList::store(std::string_view octets) {
    const std::size_t at = octets_.size();
    if (octets.size() > octets_.capacity() - at) {
        // Grown by hand, so that each view is moved over to the new buffer
        // while the old one still stands.
        std::vector<char> grown;
        grown.reserve(std::max(2 * octets_.capacity(), at + octets.size()));
        grown.assign(octets_.begin(), octets_.end());
        for (std::string_view& view : views_) {
            view = std::string_view(grown.data() + (view.data() - octets_.data()), view.size());
        }
        octets_.swap(grown);
    }
    octets_.resize(at + octets.size());
    if (!octets.empty()) {
        std::memcpy(octets_.data() + at, octets.data(), octets.size());
    }
    return at;
}

void LineList::append(std::string_view line) {
    const std::size_t at = store(line);
    views_.emplace_back(octets_.data() + at, line.size());
}

void LineList::prepend(std::span<const std::string_view> lines) {
    // All octets first: storing one may move the buffer under the others.
    std::vector<std::size_t> starts;
    starts.reserve(lines.size());
    for (std::string_view line : lines) {
        starts.push_back(store(line));
    }
    std::vector<std::string_view> front;
    front.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        front.emplace_back(octets_.data() + starts[i], lines[i].size());
    }
    views_.insert(views_.begin(), front.begin(), front.end());
}

}  // namespace kelvane
