// Runs into one output directory take turns: each holds an advisory lock on the
// directory itself while it writes the four files, so that none reads back or
// overwrites another run's files halfway through.
#pragma once

#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace kelvane {

// An exclusive flock(2) on the output directory, released when the object
// goes (or the process ends). The lock lives on a read-only descriptor of the
// directory: no file is created, renamed or removed for it, and no mode or
// inode changes.
class OutputDirectoryLock {
  public:
    OutputDirectoryLock() = default;
    explicit OutputDirectoryLock(UniqueFd directory) : directory_(std::move(directory)) {}

    // Whether the lock is held; false where the run goes on without one.
    bool held() const noexcept { return directory_.valid(); }

  private:
    UniqueFd directory_;
};

// Takes the lock, waiting for as long as another run holds it; when it has to
// wait, it first logs "Waiting for another run to finish with <directory>". A
// directory that cannot be opened for reading, or a file system without locks
// (ENOLCK, EOPNOTSUPP and the like), gives no lock, and the run goes on as it
// would without: the lock never stops a run that could otherwise proceed.
OutputDirectoryLock lockOutputDirectory(const std::string& outCertDirectory);

}  // namespace kelvane
