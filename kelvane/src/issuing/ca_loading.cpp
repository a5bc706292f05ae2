#include "issuing/ca_loading.h"

#include "base/path_text.h"

namespace kelvane {

Result<LoadedKeyPair> loadCA(const std::string& outCertDirectory) {
    return loadKeyPair(joinPath({outCertDirectory, "ca.crt"}),
                       joinPath({outCertDirectory, "ca.key"}));
}

}  // namespace kelvane
