// PEM armour in the strict form of RFC 7468: BEGIN line, base64 body in lines of
// 64 characters, END line, each ended by one LF, nothing around the block.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace kelvane {

SecretString encodePem(std::string_view type, std::span<const std::uint8_t> der);

}  // namespace kelvane
