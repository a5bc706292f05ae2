#include "issuing/ca_loading.h"

#include <utility>

#include "base/log.h"
#include "base/message_format.h"
#include "base/path_text.h"

namespace kelvane {

LoadedCA loadCA(const std::string& outCertDirectory) {
    Result<LoadedKeyPair> catls =
        loadKeyPair(joinPath({outCertDirectory, "ca.crt"}), joinPath({outCertDirectory, "ca.key"}));
    if (!catls) {
        fatal(formatMessage("Error loading ca cert: %v", {catls.error().text()}));
    }
    Result<ParsedCertificate> ca = parseCertificate(catls->certificateChain.front());
    if (!ca) {
        fatal(formatMessage("Error parsing ca cert: %v", {ca.error().text()}));
    }
    return LoadedCA{std::move(*catls), std::move(*ca)};
}

}  // namespace kelvane
