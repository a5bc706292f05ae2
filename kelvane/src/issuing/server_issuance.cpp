#include "issuing/server_issuance.h"

namespace kelvane {

void signCert(const std::string& /*outCertDirectory*/, const std::string& /*inVornelSan*/) {}

}  // namespace kelvane
