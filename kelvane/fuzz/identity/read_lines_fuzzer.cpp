// readLines over arbitrary bytes, handed out in pieces of chosen sizes and
// optionally ended by a read failure, checked against a plain split of the
// whole input by the SAN list file's rules.
//
// Input, front to back:
//   byte 0   bit 0: the read fails after the content;
//            bits 1-2: how many long runs to insert (0 to 3);
//            bits 3-4: how many piece sizes follow, less one (1 to 4).
//   2 bytes per piece size, little-endian: value + 1 (1 to 65,536). Reads cycle
//            through the sizes; after kScheduledReads reads each read fills all
//            the room the reader offers, so tiny pieces cannot make an input slow.
//   4 bytes per long run: where it goes (2 bytes, little-endian: that many
//            bytes before the end, modulo the content's length + 1), its
//            length (kMaxLineBytes - 7 + byte % 16, so around the line limit)
//            and its filler byte (an LF filler becomes 'x': a run is one line).
//   the rest: the content, into which the runs are inserted in order.
// A short input thus reaches every line length next to the limit without
// building or splitting tens of thousands of lines.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "identity/line_reader.h"
#include "identity/san_list_reader.h"

namespace {

using kelvane::ByteSource;
using kelvane::LineReader;

constexpr int kScheduledReads = 1024;

// Hands out the content in pieces of the scheduled sizes, then ends or fails.
class ScheduledSource final : public ByteSource {
  public:
    ScheduledSource(std::string_view content, std::span<const std::size_t> pieces, int failWith)
        : content_(content), pieces_(pieces), failWith_(failWith) {}

    Outcome read(std::span<char> buffer) override {
        if (at_ == content_.size()) {
            return {0, failWith_};
        }
        std::size_t piece = buffer.size();
        if (reads_ < kScheduledReads) {
            piece = pieces_[static_cast<std::size_t>(reads_) % pieces_.size()];
            ++reads_;
        }
        const std::size_t n = std::min({piece, buffer.size(), content_.size() - at_});
        std::copy_n(content_.data() + at_, n, buffer.data());
        at_ += n;
        return {n, 0};
    }

  private:
    std::string_view content_;
    std::span<const std::size_t> pieces_;
    int failWith_;
    std::size_t at_ = 0;
    int reads_ = 0;
};

std::string_view dropCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The plain split: every line in one pass over the whole content.
bool matchesPlainSplit(std::string_view content, bool readFails, const kelvane::SanLines& got) {
    std::size_t index = 0;
    auto nextIs = [&](std::string_view line) {
        return index < got.lines.size() && got.lines.views()[index++] == dropCr(line);
    };
    std::string_view error;
    for (;;) {
        const std::size_t lf = content.find('\n');
        const std::string_view line = content.substr(0, lf);
        if (line.size() > LineReader::kMaxLineBytes) {
            error = "line reader: token too long";
            break;
        }
        if (lf == std::string_view::npos) {
            if (!line.empty() && !nextIs(line)) {
                return false;
            }
            if (readFails) {
                error = "read /fuzz: input/output error";
            }
            break;
        }
        if (!nextIs(line)) {
            return false;
        }
        content.remove_prefix(lf + 1);
    }
    return index == got.lines.size() && (got.error ? got.error->text() : "") == error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    if (input.empty()) {
        return 0;
    }
    const unsigned flags = input[0];
    const bool readFails = (flags & 1u) != 0;
    const std::size_t runs = (flags >> 1) & 3u;
    const std::size_t pieceCount = ((flags >> 3) & 3u) + 1;
    input = input.subspan(1);
    if (input.size() < 2 * pieceCount + 4 * runs) {
        return 0;
    }

    std::array<std::size_t, 4> pieces{};
    for (std::size_t i = 0; i < pieceCount; ++i) {
        pieces[i] = (std::size_t{input[0]} | std::size_t{input[1]} << 8) + 1;
        input = input.subspan(2);
    }
    const std::span<const std::uint8_t> runSpecs = input.first(4 * runs);
    input = input.subspan(4 * runs);

    // Kept from input to input: with up to three runs the content outgrows the
    // sanitizer allocator's small-chunk sizes, and a fresh mapping for every
    // input (faulted in, then unmapped) would cost more than the reading itself.
    static std::string content;
    content.reserve(input.size() + 3 * (LineReader::kMaxLineBytes + 8));
    content.assign(reinterpret_cast<const char*>(input.data()), input.size());
    for (std::size_t i = 0; i < runs; ++i) {
        const std::span<const std::uint8_t> run = runSpecs.subspan(4 * i, 4);
        const std::size_t fromEnd =
            (std::size_t{run[0]} | std::size_t{run[1]} << 8) % (content.size() + 1);
        const std::size_t at = content.size() - fromEnd;
        const std::size_t length = LineReader::kMaxLineBytes - 7 + run[2] % 16;
        const char filler = run[3] == '\n' ? 'x' : static_cast<char>(run[3]);
        content.insert(at, length, filler);
    }

    ScheduledSource source(content, std::span(pieces).first(pieceCount), readFails ? EIO : 0);
    const kelvane::SanLines got = kelvane::readLines(source, "/fuzz");
    if (!matchesPlainSplit(content, readFails, got)) {
        std::abort();
    }
    return 0;
}
