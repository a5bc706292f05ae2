/*
 * Tidies paths by their text alone, without asking the file system, so "a/link/.." becomes "a"
 * even where link is a symbolic link. joinPath glues its elements with slashes and leaves
 * cleanPath to drop the surplus.
 */
#include "base/path_text.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane {

std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path.front() == '/';
    const std::size_t n = path.size();
    std::string out;
    out.reserve(n);
    std::size_t r = 0;
    // Length of the part of out that ".." may not remove.
    std::size_t dotdot = 0;
    if (rooted) {
        out.push_back('/');
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        // A "." that ends the path is caught here, so the next test can read path[r + 1] without
        // passing the end.
        if (path[r] == '/' || (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
            ++r;  // a slash, or a "." element
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
            r += 2;
            // Removes the last element with its slash, "a/b" to "a"; at the root, ".." is dropped,
            // so "/../b" gives "/b".
            if (out.size() > dotdot) {
                std::size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') {
                    --w;
                }
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) {
                    out.push_back('/');
                }
                out.append("..");
                // Protects the kept "..", so a second one in "../.." cannot remove it.
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
                out.push_back('/');
            }
            while (r < n && path[r] != '/') {
                out.push_back(path[r++]);
            }
        }
    }
    if (out.empty()) {
        return ".";
    }
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
    auto first = elements.begin();
    // A leading empty element would root the result: "" and "a" would give "/a".
    while (first != elements.end() && first->empty()) {
        ++first;
    }
    if (first == elements.end()) {
        return "";
    }
    std::string joined(*first);
    for (auto it = first + 1; it != elements.end(); ++it) {
        joined.push_back('/');
        joined.append(*it);
    }
    return cleanPath(joined);
}

}  // namespace kelvane
