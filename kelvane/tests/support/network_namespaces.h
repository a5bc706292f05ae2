// Whether a test can build a machine of its own: new UTS and network namespaces
// with links that ip(8) adds. The namespace tests and the whole run on a
// typical machine skip by this one rule (and fail instead in CI).
#pragma once

#include <string>

namespace kelvane::test {

// Empty when `unshare -un` is permitted and ip(8) is on PATH; otherwise why not.
std::string namespacesUnavailable();

}  // namespace kelvane::test
