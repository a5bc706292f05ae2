// A fresh directory under /tmp, removed with everything in it when it goes.
#pragma once

#include <string>

namespace kelvane::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes content to path (created with mode 0644 or truncated).
void writeFile(const std::string& path, const std::string& content);
// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// The permission bits (07777) of what path leads to; 0 when it cannot be queried.
unsigned permissionBits(const std::string& path);
// Whether anything, a dangling symbolic link included, stands at path.
bool pathExists(const std::string& path);

}  // namespace kelvane::test
