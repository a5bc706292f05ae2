// readLines over arbitrary bytes, handed out in pieces of a chosen size and
// optionally ended by a read failure, checked against a plain split of the
// whole input by the SAN list file's rules.
//
// Input: byte 0 picks the piece size (1 << (byte % 17): 1 to 65,536 bytes);
// byte 1, bit 0: the read fails after the content; bit 1: the content is
// repeated to at least 70,000 bytes, so that short inputs reach the line limit.
// The rest is the content.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "identity/line_reader.h"
#include "identity/san_list_reader.h"
#include "piece_source.h"

namespace {

using kelvane::test::PieceSource;

struct Expected {
    std::vector<std::string> lines;
    std::string error;
};

Expected splitWhole(std::string_view content, bool readFails) {
    Expected expected;
    auto dropCr = [](std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return std::string(line);
    };
    for (;;) {
        const std::size_t lf = content.find('\n');
        const std::string_view line = content.substr(0, lf);
        if (line.size() > kelvane::LineReader::kMaxLineBytes) {
            expected.error = "line reader: token too long";
            return expected;
        }
        if (lf == std::string_view::npos) {
            if (!line.empty()) {
                expected.lines.push_back(dropCr(line));
            }
            if (readFails) {
                expected.error = "read /fuzz: input/output error";
            }
            return expected;
        }
        expected.lines.push_back(dropCr(line));
        content.remove_prefix(lf + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = std::size_t{1} << (data[0] % 17);
    const bool readFails = (data[1] & 1) != 0;
    std::string content(reinterpret_cast<const char*>(data + 2), size - 2);
    if ((data[1] & 2) != 0 && !content.empty()) {
        const std::string unit = content;
        while (content.size() < 70000) {
            content += unit;
        }
    }

    PieceSource source(std::string(content), piece, readFails ? EIO : 0);
    const kelvane::SanLines got = kelvane::readLines(source, "/fuzz");
    const Expected expected = splitWhole(content, readFails);
    if (got.lines != expected.lines || (got.error ? got.error->text() : "") != expected.error) {
        std::abort();
    }
    return 0;
}
