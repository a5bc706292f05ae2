/*
 * Gives tests a scratch directory and small file helpers on plain POSIX calls. The directory lives
 * as long as its TempDir object, whose destructor deletes the whole tree. Creating the directory
 * and writing a file throw on failure, whereas the reading and querying helpers fold failure into
 * an empty or zero result.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kelvane::test {

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kelvane-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    // Searchable by everyone, so that tests can run the tool as an ordinary user.
    ::chmod(path_.c_str(), 0755);
}

// FTW_DEPTH visits a directory after its contents, since remove() refuses one that is not empty;
// FTW_PHYS keeps links unfollowed, so their targets outside the tree survive.
TempDir::~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* path, const struct stat* info, int, FTW*) {
            if (S_ISDIR(info->st_mode)) {
                ::chmod(path, 0700);
            }
            ::remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    std::size_t done = 0;
    // write() may accept fewer bytes than asked, so each round resumes at done.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string readFile(const std::string& path) {
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

unsigned permissionBits(const std::string& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool pathExists(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace kelvane::test
