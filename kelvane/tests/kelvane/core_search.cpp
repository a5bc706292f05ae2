/*
 * Searches the memory saved in a 64-bit ELF core file for pieces of given byte strings, and
 * reports where each piece lay in the process's address space. The needles are first cut into
 * overlapping windows indexed by their first eight bytes. The file is then mapped and its loadable
 * segments are scanned at every byte position, and hits that continue one another are merged.
 * Unusable needles and malformed input are recorded as test failures, and the search goes on with
 * whatever remains usable.
 */
#include "core_search.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace kelvane::test {
namespace {

// A read-only mapping of a whole file.
class MappedFile {
  public:
    // On failure the members stay null and zero, so bytes() is empty, which findInCore reports as
    // unreadable. An empty file ends the same way, since mmap rejects a length of zero. The
    // descriptor can be closed at once because the mapping outlives it.
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat status = {};
        if (::fstat(fd, &status) == 0 && status.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                                MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(data);
                size_ = static_cast<std::size_t>(status.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
        }
    }
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A process's memory as a core file holds it: the contents of each PT_LOAD
// segment with the address it was at.
struct Segment {
    std::uint64_t address = 0;
    // Points into the mapped file, so it is valid only while the MappedFile lives.
    std::span<const std::uint8_t> bytes;
};

// A program header past the end of the file stops the walk and returns the segments gathered so
// far; a segment whose contents run past the end is skipped alone.
std::vector<Segment> loadSegments(std::span<const std::uint8_t> file) {
    Elf64_Ehdr header;
    if (file.size() < sizeof header) {
        ADD_FAILURE() << "too short for an ELF header";
        return {};
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_CORE ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        ADD_FAILURE() << "not a 64-bit ELF core file";
        return {};
    }
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
        Elf64_Phdr program;
        if (at + sizeof program > file.size()) {
            ADD_FAILURE() << "program header " << i << " past the end of the file";
            return segments;
        }
        // Copied out because e_phoff comes from the file and may leave the header unaligned.
        std::memcpy(&program, file.data() + at, sizeof program);
        if (program.p_type != PT_LOAD || program.p_filesz == 0) {
            continue;
        }
        // Testing the offset first keeps the subtraction from wrapping. In a file of 1000 bytes,
        // offset 900 with size 200 is rejected, as only 100 bytes remain.
        if (program.p_offset > file.size() || program.p_filesz > file.size() - program.p_offset) {
            ADD_FAILURE() << "segment at " << program.p_vaddr << " past the end of the file";
            continue;
        }
        segments.push_back({program.p_vaddr, file.subspan(program.p_offset, program.p_filesz)});
    }
    return segments;
}

std::uint64_t load64(const std::uint8_t* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// A window of a needle, by its first eight bytes.
struct WindowStart {
    std::size_t needle;
    std::size_t offset;
    std::size_t length;
};

}  // namespace

std::vector<Finding> findInCore(const std::string& path, const std::vector<Needle>& needles,
                                std::size_t window) {
    constexpr std::size_t kPrefix = sizeof(std::uint64_t);
    window = std::max(window, kPrefix);
    // Every window keyed by its first eight bytes, with a bitmap of their
    // hashes in front, so that the scan of several hundred megabytes of mostly
    // unrelated memory looks up the map rarely. A window that starts with
    // eight zero bytes is left out: memory is full of those.
    constexpr unsigned kFilterBits = 22;
    std::vector<bool> filter(std::size_t{1} << kFilterBits);
    // The top 22 bits of the wrapped product index the bitmap. A collision costs only a map
    // lookup; no indexed word is missed, since each one sets its bit.
    const auto filterIndex = [](std::uint64_t word) {
        return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15u) >> (64 - kFilterBits));
    };
    std::unordered_map<std::uint64_t, std::vector<WindowStart>> windows;
    for (std::size_t n = 0; n < needles.size(); ++n) {
        const std::vector<std::uint8_t>& bytes = needles[n].bytes;
        // A needle shorter than the window is sought whole. With a window of 16, 12 bytes give one
        // window and 20 bytes give five, at offsets 0 to 4.
        const std::size_t length = std::min(window, bytes.size());
        if (length < kPrefix) {
            ADD_FAILURE() << needles[n].name << " is shorter than " << kPrefix << " bytes";
            continue;
        }
        for (std::size_t offset = 0; offset + length <= bytes.size(); ++offset) {
            const std::uint64_t word = load64(bytes.data() + offset);
            if (word != 0) {
                windows[word].push_back({n, offset, length});
                filter[filterIndex(word)] = true;
            }
        }
    }

    const MappedFile core(path);
    if (core.bytes().empty()) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<Finding> hits;
    for (const Segment& segment : loadSegments(core.bytes())) {
        const std::uint8_t* data = segment.bytes.data();
        const std::size_t size = segment.bytes.size();
        // Each segment is scanned by itself, so a match running from one into the next is not
        // found.
        for (std::size_t at = 0; at + kPrefix <= size; ++at) {
            const std::uint64_t word = load64(data + at);
            if (word == 0 || !filter[filterIndex(word)]) {
                continue;
            }
            const auto found = windows.find(word);
            if (found == windows.end()) {
                continue;
            }
            for (const WindowStart& start : found->second) {
                // The map vouches for eight bytes only; the length test keeps the full comparison
                // inside the segment.
                if (at + start.length <= size &&
                    std::memcmp(data + at, needles[start.needle].bytes.data() + start.offset,
                                start.length) == 0) {
                    hits.push_back(
                        {start.needle, start.offset, start.length, segment.address + at});
                }
            }
        }
    }

    // Windows of one needle that lie at one displacement and overlap or touch
    // are one stretch.
    const auto base = [](const Finding& hit) { return hit.address - hit.offset; };
    // Equal bases mean the same copy of a needle, so sorting puts its hits side by side in offset
    // order.
    std::sort(hits.begin(), hits.end(), [&](const Finding& a, const Finding& b) {
        return std::make_tuple(a.needle, base(a), a.offset) <
               std::make_tuple(b.needle, base(b), b.offset);
    });
    std::vector<Finding> stretches;
    for (const Finding& hit : hits) {
        if (!stretches.empty()) {
            Finding& last = stretches.back();
            // With windows of 16, hits at offsets 0, 1 and 2 of one copy grow into a single
            // stretch of 18 bytes; a next hit at offset 19 would start another.
            if (last.needle == hit.needle && base(last) == base(hit) &&
                hit.offset <= last.offset + last.length) {
                last.length = std::max(last.length, hit.offset + hit.length - last.offset);
                continue;
            }
        }
        stretches.push_back(hit);
    }
    return stretches;
}

}  // namespace kelvane::test
