// Runs into one output directory take turns: each holds an advisory lock on the
// directory itself while it writes the four files, so that none reads back or
// overwrites another run's files halfway through.
#pragma once

#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace kelvane {

// The longest a run waits for its turn, in seconds. A run holds the lock for
// well under a second (a few tenths on one busy CPU, with a SAN list of a
// million lines), so only a holder that is stuck, or is no run at all, keeps
// a run waiting this long.
inline constexpr int kLockWaitSeconds = 10;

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

// Takes the lock, waiting at most kLockWaitSeconds while another holds it.
// When it has to wait, it first logs "Waiting for another run to finish with
// <directory>"; when the wait runs out, it logs "Waited 10 seconds for another
// run to finish with <directory>; going on without the lock" and gives no
// lock.
//
// No lock, and no wait, either where the lock is already held by this
// process's own caller: through a descriptor it inherited, or by one of its
// ancestors (`flock DIR kelvane`, `flock -o DIR kelvane`). That holder lets go
// only after this run has ended, and it already keeps other runs out.
//
// A directory that cannot be opened for reading (one its user may write but not
// read), or a file system without locks (ENOLCK, EOPNOTSUPP and the like),
// gives no lock either, and the run goes on as it would without: the lock never
// stops a run that could otherwise proceed.
OutputDirectoryLock lockOutputDirectory(const std::string& outCertDirectory);

}  // namespace kelvane
