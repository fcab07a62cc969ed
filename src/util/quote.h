#pragma once
// Go-style quoting of texts, as the log line format and the %q verb use it.

#include <string>
#include <string_view>

namespace vantrix::util {

// The text in double quotes: backslash before '"' and '\\'; \a \b \f \n \r
// \t \v; \xNN for other control bytes, DEL and bytes that are not valid
// UTF-8; \uNNNN or \UNNNNNNNN for other non-printable characters; every
// printable character, space and non-ASCII letters included, unchanged.
std::string Quote(std::string_view text);

// One character in single quotes with the same escapes ('\'' for a quote).
std::string QuoteRune(char c);

// True when a log value may be written bare: empty, or only ASCII letters,
// digits and the characters - . _ / @ ^ +.
bool IsBareLogValue(std::string_view text);

}  // namespace vantrix::util
