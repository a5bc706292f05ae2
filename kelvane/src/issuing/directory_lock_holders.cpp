#include "issuing/directory_lock_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/retrying_io.h"
#include "base/unique_fd.h"

namespace kelvane {
namespace {

// The fields of one line, split at runs of spaces and tabs.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t", start);
        if (begin == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
        fields.push_back(line.substr(begin, end - begin));
        start = end;
    }
    return fields;
}

template <class Number>
bool parseNumber(std::string_view text, Number& value, int base = 10) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end && !text.empty();
}

// The file's "MAJOR:MINOR:INODE" field, major and minor in hexadecimal.
bool namesFile(std::string_view field, dev_t device, ino_t inode) {
    const std::size_t first = field.find(':');
    const std::size_t second = field.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return false;
    }
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long number = 0;
    return parseNumber(field.substr(0, first), major, 16) &&
           parseNumber(field.substr(first + 1, second - first - 1), minor, 16) &&
           parseNumber(field.substr(second + 1), number) && major == ::major(device) &&
           minor == ::minor(device) && number == inode;
}

// The whole of a small file (one of /proc), or an empty text.
std::string readSmallFile(const std::string& path) {
    UniqueFd file(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    std::string text;
    if (!file) {
        return text;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::read(file.get(), buffer, sizeof buffer); });
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether a text in the format of /proc/PID/fdinfo/FD shows a flock(2) lock
// held through that descriptor's open file description.
bool fdinfoShowsFlock(std::string_view fdinfo) {
    std::size_t start = 0;
    while (start < fdinfo.size()) {
        const std::size_t end = std::min(fdinfo.find('\n', start), fdinfo.size());
        const std::string_view line = fdinfo.substr(start, end - start);
        if (line.substr(0, 5) == "lock:" && line.find(" FLOCK ") != std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Another descriptor of this process names the same directory and holds the
// lock: one that a wrapper such as flock(1) took and left open across exec.
bool heldThroughInheritedDescriptor(int directoryFd, const struct stat& directory) {
    std::unique_ptr<DIR, DirCloser> descriptors(::opendir("/proc/self/fd"));
    if (!descriptors) {
        return false;
    }
    const int listing = ::dirfd(descriptors.get());
    while (const dirent* entry = ::readdir(descriptors.get())) {
        int fd = -1;
        if (!parseNumber(std::string_view(entry->d_name), fd) || fd == directoryFd ||
            fd == listing) {
            continue;
        }
        struct stat other = {};
        if (::fstat(fd, &other) != 0 || other.st_dev != directory.st_dev ||
            other.st_ino != directory.st_ino) {
            continue;
        }
        if (fdinfoShowsFlock(readSmallFile("/proc/self/fdinfo/" + std::to_string(fd)))) {
            return true;
        }
    }
    return false;
}

// The ancestors of this process, parent first, as the PID namespace of the
// /proc mount numbers them (so that they compare with /proc/locks).
std::vector<pid_t> ancestors() {
    std::vector<pid_t> chain;
    pid_t pid = parentProcessId(readSmallFile("/proc/self/status"));
    // A parent chain is never longer than the number of processes; the cap
    // only guards against a /proc that says something else.
    while (pid > 0 && chain.size() < 65536) {
        chain.push_back(pid);
        if (pid == 1) {
            break;
        }
        pid = parentProcessId(readSmallFile("/proc/" + std::to_string(pid) + "/status"));
    }
    return chain;
}

}  // namespace

std::vector<pid_t> flockHolders(std::string_view procLocks, dev_t device, ino_t inode) {
    std::vector<pid_t> holders;
    std::size_t start = 0;
    while (start < procLocks.size()) {
        const std::size_t end = std::min(procLocks.find('\n', start), procLocks.size());
        // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"
        const std::vector<std::string_view> fields = fieldsOf(procLocks.substr(start, end - start));
        start = end + 1;
        pid_t pid = 0;
        if (fields.size() >= 6 && fields[1] == "FLOCK" && parseNumber(fields[4], pid) &&
            namesFile(fields[5], device, inode)) {
            holders.push_back(pid);
        }
    }
    return holders;
}

pid_t parentProcessId(std::string_view status) {
    std::size_t start = 0;
    while (start < status.size()) {
        const std::size_t end = std::min(status.find('\n', start), status.size());
        const std::vector<std::string_view> fields = fieldsOf(status.substr(start, end - start));
        start = end + 1;
        pid_t pid = 0;
        if (fields.size() == 2 && fields[0] == "PPid:" && parseNumber(fields[1], pid)) {
            return pid;
        }
    }
    return 0;
}

bool flockHeldByThisProcessOrAncestor(int directoryFd) {
    struct stat directory = {};
    if (::fstat(directoryFd, &directory) != 0) {
        return false;
    }
    if (heldThroughInheritedDescriptor(directoryFd, directory)) {
        return true;
    }
    const std::vector<pid_t> holders =
        flockHolders(readSmallFile("/proc/locks"), directory.st_dev, directory.st_ino);
    if (holders.empty()) {
        return false;
    }
    const std::vector<pid_t> chain = ancestors();
    return std::any_of(holders.begin(), holders.end(), [&](pid_t holder) {
        return holder > 0 && std::find(chain.begin(), chain.end(), holder) != chain.end();
    });
}

}  // namespace kelvane
