/*
 * Builds the server's name list in two layers: readDNSNames gathers names and messages without
 * logging, and collectDNSNames logs those messages and hands the names on. Each return path keeps
 * the host name and localhost in front, so an absent list file only shortens the result.
 */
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

DnsNameList readDNSNames(const std::string& inVornelSan, const std::string& hostname) {
    DnsNameList list{{hostname, "localhost"}, {}};
    // An empty path is not probed; a default PathProbe takes the place of the answer.
    const PathProbe probe = inVornelSan.empty() ? PathProbe{} : probePath(inVornelSan);
    if (!probe.failure.empty()) {
        list.messages.push_back(probe.failure);
    }
    if (!probe.type.exists) {
        list.messages.emplace_back(
            "Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names");
        return list;
    }
    if (!probe.type.isfile) {
        list.messages.emplace_back(
            "Vornel SAN is a directory instead of file, certificate won't contain Subject "
            "Alternate Names");
        return list;
    }
    SanLines sans = readLines(inVornelSan);
    // An error does not return early: whatever lines came back with it are still joined below.
    if (sans.error) {
        list.messages.push_back(formatMessage(
            "Error reading %v certificates will be created without Subject Alternate Names: %v",
            {inVornelSan, sans.error->text()}));
    }
    // The lines' vector, with room made for a long list, becomes the list:
    // the host name and localhost go in before them.
    sans.lines.insert(sans.lines.begin(), std::make_move_iterator(list.names.begin()),
                      std::make_move_iterator(list.names.end()));
    // Replaces the two strings that the insert has just moved from.
    list.names = std::move(sans.lines);
    return list;
}

std::vector<std::string> collectDNSNames(const std::string& inVornelSan,
                                         const std::string& hostname) {
    DnsNameList list = readDNSNames(inVornelSan, hostname);
    for (const std::string& message : list.messages) {
        logLine(message);
    }
    // A member of a local is not moved implicitly on return, so without std::move the vector would
    // be copied.
    return std::move(list.names);
}

}  // namespace kelvane
