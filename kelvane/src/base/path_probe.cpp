/*
 * Classifies a path by one stat call; every failure reads as absence, and only those other than
 * ENOENT are logged.
 */
#include "base/path_probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/log.h"
#include "base/system_error_text.h"

namespace kelvane {

PathType pathExistsType(const std::string& filename) {
    struct stat info = {};
    if (::stat(filename.c_str(), &info) != 0) {
        // A dangling symbolic link also gives ENOENT, so it passes silently.
        if (errno != ENOENT) {
            logLine(systemError("stat", filename, errno).text());
        }
        return {false, false};
    }
    // Devices, sockets and FIFOs count as isfile too.
    return {true, !S_ISDIR(info.st_mode)};
}

}  // namespace kelvane
