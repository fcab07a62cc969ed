#pragma once
// Lexical path handling: nothing here consults the file system.

#include <string>
#include <string_view>

namespace vantrix::util {

// The shortest equivalent path: runs of "/" become one, "." elements go, a
// name followed by ".." goes with it, ".." right after the root goes, a
// trailing "/" goes. An empty path cleans to ".".
std::string CleanPath(std::string_view path);

// The non-empty parts joined with "/" and cleaned; "" when both are empty.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace vantrix::util
