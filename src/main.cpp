#include <string>
#include <vector>

#include "cli/root.h"

int main(int argc, char** argv) {
  vantrix::cli::Execute(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
