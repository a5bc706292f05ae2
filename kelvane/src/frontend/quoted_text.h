// Double-quoted text as the usage text shows a default value.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The text inside double quotes. A quote or backslash gets a backslash before
// it; bell, backspace, form feed, newline, carriage return, tab and vertical
// tab appear as \a \b \f \n \r \t \v; other bytes below 0x20 and bytes that are
// not part of valid UTF-8 as \xhh; other non-printable characters (DEL
// included) as \uhhhh, or \Uhhhhhhhh above U+FFFF. Printable characters,
// non-ASCII ones included, stay as they are.
std::string quotedText(std::string_view text);

}  // namespace kelvane
