#include "identity/dns_names.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/message_format.h"
#include "base/path_probe.h"
#include "identity/line_list.h"
#include "identity/san_list_reader.h"

namespace kelvane {
namespace {

LineList namesBefore(LineList lines, std::span<const std::string_view> first) {
    lines.prepend(first);
    return lines;
}

}  // namespace

LineList collectDNSNames(const std::string& inVornelSan, const std::string& hostname) {
    const std::string_view first[] = {hostname, "localhost"};
    const PathType probe = inVornelSan.empty() ? PathType{} : pathExistsType(inVornelSan);
    if (!probe.exists) {
        logLine("Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names");
        return namesBefore({}, first);
    }
    if (!probe.isfile) {
        logLine(
            "Vornel SAN is a directory instead of file, certificate won't contain Subject "
            "Alternate Names");
        return namesBefore({}, first);
    }
    SanLines sans = readLines(inVornelSan);
    if (sans.error) {
        logLine(formatMessage(
            "Error reading %v certificates will be created without Subject Alternate Names: %v",
            {inVornelSan, sans.error->text()}));
    }
    // The lines, with room made for a long list, become the list: the host
    // name and localhost go in before them.
    return namesBefore(std::move(sans.lines), first);
}

}  // namespace kelvane
