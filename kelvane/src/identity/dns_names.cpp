#include "identity/dns_names.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/message_format.h"
#include "base/path_probe.h"
#include "identity/san_list_reader.h"

namespace kelvane {

std::vector<std::string> collectDNSNames(const std::string& inVornelSan,
                                         const std::string& hostname) {
    const PathType probe = inVornelSan.empty() ? PathType{} : pathExistsType(inVornelSan);
    if (!probe.exists) {
        logLine("Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names");
        return {hostname, "localhost"};
    }
    if (!probe.isfile) {
        logLine(
            "Vornel SAN is a directory instead of file, certificate won't contain Subject "
            "Alternate Names");
        return {hostname, "localhost"};
    }
    SanLines sans = readLines(inVornelSan);
    if (sans.error) {
        logLine(formatMessage(
            "Error reading %v certificates will be created without Subject Alternate Names: %v",
            {inVornelSan, sans.error->text()}));
    }
    // The lines' vector, with room made for a long list, becomes the list:
    // the host name and localhost go in before them.
    const std::string first[] = {hostname, "localhost"};
    sans.lines.insert(sans.lines.begin(), std::begin(first), std::end(first));
    return std::move(sans.lines);
}

}  // namespace kelvane
