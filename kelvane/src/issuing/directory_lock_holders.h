// Who holds the flock(2) of a directory, as far as /proc tells: this process
// itself, through a descriptor it inherited (`flock DIR kelvane`), or one of
// its ancestors (`flock -o DIR kelvane`). Neither can be another run waiting
// for its turn: a run starts no programs and opens its lock close-on-exec. And
// a wait for either would only end when it runs out, since they let go only
// after this process has ended.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace kelvane {

// The process ids of the holders of flock(2) locks on the file (device,
// inode), from a text in the format of /proc/locks. Waiters (the "->" lines)
// are left out. A holder that the PID namespace of the /proc mount cannot see
// is listed as 0.
std::vector<pid_t> flockHolders(std::string_view procLocks, dev_t device, ino_t inode);

// The "PPid:" of a text in the format of /proc/PID/status; 0 when missing.
pid_t parentProcessId(std::string_view status);

// Whether the flock(2) on the directory open at directoryFd is held through
// another descriptor of this process or by one of its ancestors. False when
// /proc cannot tell.
bool flockHeldByThisProcessOrAncestor(int directoryFd);

}  // namespace kelvane
