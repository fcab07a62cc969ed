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

// One character in single quotes with the same escapes ('\'' for a quote);
// a byte above 0x7F stands for the code point of the same number.
std::string QuoteRune(char c);

// True for a character that quoting leaves as it is: letters, marks, numbers,
// punctuation, symbols and U+0020; false for other spaces, controls, format
// characters, private use and unassigned code points.
bool IsPrint(char32_t rune);

// True when a log value may be written bare: empty, or only ASCII letters,
// digits and the characters - . _ / @ ^ +.
bool IsBareLogValue(std::string_view text);

}  // namespace vantrix::util
