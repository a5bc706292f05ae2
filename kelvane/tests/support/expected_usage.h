// The usage text that the tool must write, byte for byte, for the given program
// name and recorded defaults (an empty default is not shown).
#pragma once

#include <string>

namespace kelvane::test {

std::string expectedUsage(const std::string& program, const std::string& sanDefault,
                          const std::string& outDefault);

}  // namespace kelvane::test
