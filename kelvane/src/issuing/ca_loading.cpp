#include "issuing/ca_loading.h"

#include <string>

#include "base/path_text.h"
#include "base/result.h"
#include "x509/key_pair_loader.h"

namespace kelvane {

Result<LoadedKeyPair> loadCA(const std::string& outCertDirectory) {
    return loadKeyPair(joinPath({outCertDirectory, "ca.crt"}),
                       joinPath({outCertDirectory, "ca.key"}));
}

}  // namespace kelvane
