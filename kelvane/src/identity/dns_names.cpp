#include "identity/dns_names.h"

#include <iterator>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/message_format.h"
#include "base/path_probe.h"
#include "identity/san_list_reader.h"

namespace kelvane {

std::vector<std::string> collectDNSNames(const std::string& inVornelSan,
                                         const std::string& hostname) {
    std::vector<std::string> dnsNames{hostname, "localhost"};
    const PathType probe = inVornelSan.empty() ? PathType{} : pathExistsType(inVornelSan);
    if (!probe.exists) {
        logLine("Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names");
        return dnsNames;
    }
    if (!probe.isfile) {
        logLine(
            "Vornel SAN is a directory instead of file, certificate won't contain Subject "
            "Alternate Names");
        return dnsNames;
    }
    SanLines sans = readLines(inVornelSan);
    if (sans.error) {
        logLine(formatMessage(
            "Error reading %v certificates will be created without Subject Alternate Names: %v",
            {inVornelSan, sans.error->text()}));
    }
    dnsNames.insert(dnsNames.end(), std::make_move_iterator(sans.lines.begin()),
                    std::make_move_iterator(sans.lines.end()));
    return dnsNames;
}

}  // namespace kelvane
