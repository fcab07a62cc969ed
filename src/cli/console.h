#pragma once
// Messages printed outside the logger: before it is set up, the help text,
// and the "Error:" line.

#include <string_view>

namespace vantrix::cli {

void PrintStdout(std::string_view text);
void PrintStderr(std::string_view text);

// Ends the process with status at once, without running destructors: a
// server call's worker thread may still be inside an exchange.
[[noreturn]] void ExitNow(int status);

}  // namespace vantrix::cli
