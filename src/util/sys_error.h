#pragma once
// System error texts in the form users see them: "open /x/y: no such file or
// directory" (operation, path, the system's text in lower case).

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::util {

// The system's text for an errno value, first letter in lower case.
std::string ErrnoText(int err);

// "<op> <path>: <errno text>".
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace vantrix::util
