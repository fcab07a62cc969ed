// Placeholder until the logging work lands its implementation.
#include "util/quote.h"

namespace vantrix::util {

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string QuoteRune(char c) { return std::string("'") + c + "'"; }
bool IsBareLogValue(std::string_view) { return false; }

}  // namespace vantrix::util
