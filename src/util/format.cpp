/*
 * Expands a printf-like pattern in one pass, taking the arguments in order, one per verb; %q
 * quotes its argument, %% takes none, and any other verb inserts the argument's text.
 */
#include "util/format.h"

#include "util/quote.h"

namespace vantrix::util {

std::string FormatList(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A '%' that ends the pattern has no verb and is copied as is.
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    char verb = pattern[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Extra verbs print as %!s(MISSING); extra arguments are ignored.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    if (verb == 'q')
      out += arg.is_char() ? QuoteRune(arg.text()[0]) : Quote(arg.text());
    else
      out += arg.text();
  }
  return out;
}

}  // namespace vantrix::util
