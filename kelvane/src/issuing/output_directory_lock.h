// Runs into one output directory take turns: each holds the directory's turn
// while it writes the four files, so that none reads back or overwrites another
// run's files halfway through.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kelvane {

// The longest a run waits for its turn, in seconds. A run holds its turn for
// well under a second (a few tenths on one busy CPU, with a SAN list of a
// million lines), so only a holder that is stuck, or is no run at all, keeps
// a run waiting this long.
inline constexpr int kLockWaitSeconds = 10;

// The name of a directory's turn: an abstract Unix socket name (unix(7)),
// without its leading NUL, made from the directory's device and inode in hex,
// "kelvane/turn/<device>:<inode>". Every path to one directory (a symbolic
// link, a bind mount) gives the same name.
std::string turnName(dev_t device, ino_t inode);

// The turn of one output directory: a Unix socket bound to the directory's
// turn name. It is nothing on disk and nothing a flock(2) on the directory can
// hold or stand in for; the kernel releases the name when the socket is closed,
// with the object or at the end of the process. Abstract names belong to a
// network namespace: runs in different network namespaces do not see each
// other's turns.
class OutputDirectoryLock {
  public:
    OutputDirectoryLock() = default;
    explicit OutputDirectoryLock(UniqueFd socket) : socket_(std::move(socket)) {}

    // Whether the turn is held; false where another holds it.
    bool held() const noexcept { return socket_.valid(); }

  private:
    UniqueFd socket_;
};

// One try at the turn of the directory (device, inode): a held lock when it is
// taken, one not held when another process holds the name (EADDRINUSE), or the
// error of socket(2) or bind(2) ("socket: too many open files").
Result<OutputDirectoryLock> tryTurn(dev_t device, ino_t inode);

// Takes the turn of the directory at outCertDirectory (stat(2), following
// links), waiting at most kLockWaitSeconds while another holds it. When it has
// to wait, it first logs "Waiting for another run to finish with <directory>",
// then tries again every 10 ms. The error's text is the run's fatal line:
// "Another run is still writing <directory>: gave up after waiting 10 seconds"
// when the wait runs out, "Take the turn on <directory> failed: <reason>" when
// the turn cannot be tried at all (the directory's stat, socket(2) or bind(2)
// failing). A run without its turn writes nothing.
Result<OutputDirectoryLock> lockOutputDirectory(const std::string& outCertDirectory);

}  // namespace kelvane
