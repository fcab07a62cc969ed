#pragma once
// Hooks for tests that run the process-wide logger several times in one
// process. Not for use by the program.

namespace vantrix::logging {

// Puts the logger back into its state before Init: level info, standard error
// as the destination, elapsed seconds in the coloured form, the terminal test
// not yet made. Closes the log file an earlier Init opened.
void ResetForTesting();

}  // namespace vantrix::logging
