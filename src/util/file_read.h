#pragma once
// Reading a whole file into memory, with errors in the form users see them
// ("read /x/y: is a directory").

#include <string>

#include "util/error.h"

namespace vantrix::util {

// Everything left to read from fd, which stays open. Reads straight into
// the string, sized by the file's size as fstat sees it (a state file of a
// large fleet runs to megabytes), growing it should the file have grown
// meanwhile. Errors name the file as shown.
Result<std::string> ReadAll(int fd, const std::string& shown);

// The whole content of the file at path (symbolic links followed).
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace vantrix::util
