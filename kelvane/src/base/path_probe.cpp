/*
 * Sorts the outcome of one stat call into present, absent or failed; pathExistsType is probePath
 * plus the logging.
 */
#include "base/path_probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/log.h"
#include "base/system_error_text.h"

namespace kelvane {

PathProbe probePath(const std::string& filename) {
    struct stat info = {};
    if (::stat(filename.c_str(), &info) != 0) {
        // ENOENT alone is plain absence; other errors also report (false, false) but carry a text.
        if (errno != ENOENT) {
            return {{false, false}, systemError("stat", filename, errno).text()};
        }
        return {{false, false}, {}};
    }
    return {{true, !S_ISDIR(info.st_mode)}, {}};
}

PathType pathExistsType(const std::string& filename) {
    const PathProbe probe = probePath(filename);
    if (!probe.failure.empty()) {
        logLine(probe.failure);
    }
    return probe.type;
}

}  // namespace kelvane
