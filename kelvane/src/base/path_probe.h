// Whether a path names an existing object, and whether that object is anything
// other than a directory. Symbolic links are followed.
#pragma once

#include <string>

namespace kelvane {

struct PathType {
    bool exists = false;
    bool isfile = false;  // exists and is not a directory
};

// (false, false) when nothing exists at the path. When the status query fails
// for another reason (a component that is not a directory, no search permission,
// a loop of links, a name too long), the status error is logged and the path is
// treated as absent too, so that the caller's message follows the real reason.
// Callers rely on the name pathExistsType.
PathType pathExistsType(const std::string& filename);

// pathExistsType without its log line: the status error, when the query fails
// for a reason other than a missing entry, comes back as failure (empty
// otherwise), for a caller that logs it later.
struct PathProbe {
    PathType type;
    std::string failure;
};
PathProbe probePath(const std::string& filename);

}  // namespace kelvane
