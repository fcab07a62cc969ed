// Preloaded into a vantrix run to show that LeakSanitizer checks the
// children of the end-to-end suites: it leaks one block as it is loaded.

#include <cstdlib>

namespace {

void* volatile sink;

__attribute__((constructor)) void LeakOnPurpose() {
  sink = std::malloc(4321);
  sink = nullptr;
}

}  // namespace
