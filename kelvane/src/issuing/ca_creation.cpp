#include "issuing/ca_creation.h"

namespace kelvane {

void make_CA(const std::string& /*outCertDirectory*/) {}

}  // namespace kelvane
