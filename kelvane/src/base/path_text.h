// Lexical path routines: they work on the text alone and never ask the file system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane {

// The lexical normal form of a path: runs of slashes become one, "." elements
// go, each ".." takes the element before it (a ".." right after the root is
// dropped, a leading ".." of a relative path stays), no trailing slash except in
// "/", and "." for an empty result.
std::string cleanPath(std::string_view path);

// Drops leading empty elements, joins the rest with "/" and cleans the result;
// the empty string when no element is left.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace kelvane
