#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/root.h"

int main(int argc, char** argv) {
  vantrix::cli::Execute(std::vector<std::string>(argv + 1, argv + argc));
  // A server call's worker may still be finishing; ending without running
  // static destructors keeps it from meeting a torn-down logger or libcurl.
  vantrix::cli::ExitNow(0);
}
