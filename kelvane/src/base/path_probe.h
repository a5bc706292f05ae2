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

}  // namespace kelvane
