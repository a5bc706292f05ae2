#include "identity/line_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

std::vector<std::string> strings(const LineList& list) {
    return {list.views().begin(), list.views().end()};
}

std::vector<std::string> someLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        // Empty lines among them, and lengths that do not divide the buffer.
        lines.push_back(i % 5 == 0 ? std::string() : std::string(i % 37, char('a' + i % 26)));
    }
    return lines;
}

// The buffer moves many times on the way (or, reserved, never): every view
// still shows its own line afterwards.
TEST(LineList, ViewsSurviveTheBufferGrowing) {
    const std::vector<std::string> lines = someLines(3000);
    for (std::size_t reserved : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        LineList list;
        list.reserve(0, reserved);
        for (const std::string& line : lines) {
            list.append(line);
        }
        EXPECT_EQ(strings(list), lines) << reserved;
    }
}

// The lines put in front are copied in too, also when that moves the buffer
// (here it is full to the last octet before).
TEST(LineList, PrependPutsLinesBeforeTheOthers) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{500}}) {
        std::vector<std::string> lines = someLines(count);
        std::size_t octets = 0;
        for (const std::string& line : lines) {
            octets += line.size();
        }
        LineList list;
        list.reserve(count, octets);
        for (const std::string& line : lines) {
            list.append(line);
        }
        std::string host = "host.example.with.a.name.too.long.for.a.short.string";
        const std::string_view first[] = {host, "localhost"};
        list.prepend(first);
        host.assign(host.size(), '#');  // the list keeps its own copy

        lines.insert(lines.begin(),
                     {"host.example.with.a.name.too.long.for.a.short.string", "localhost"});
        EXPECT_EQ(strings(list), lines) << count;
    }
}

TEST(LineList, MovingKeepsTheViews) {
    LineList list;
    list.append("alpha.lan");
    list.append("");
    list.append("beta.lan");
    LineList moved(std::move(list));
    LineList assigned;
    assigned.append("gone.lan");
    assigned = std::move(moved);
    EXPECT_EQ(strings(assigned), (std::vector<std::string>{"alpha.lan", "", "beta.lan"}));
}

}  // namespace
}  // namespace kelvane
