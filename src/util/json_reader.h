#pragma once
// Helpers for reading JSON with RapidJSON's SAX reader by the rules the
// server's answers and the state file are read by: a NUL byte is refused,
// lone surrogate escapes and bytes that are not UTF-8 read as U+FFFD, and
// member names match exactly or else without regard to letter case.

#include <rapidjson/error/error.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::util {

// The text to hand to the reader (through a rapidjson::MemoryStream): fails
// on a NUL byte (RapidJSON would take it as the end of input); lone
// surrogate escapes are rewritten as \ufffd (same length, so error offsets
// stay right). That is text itself, or, when something had to be rewritten,
// a view of rewritten, which must outlive the reading.
Result<std::string_view> PrepareJSONInput(std::string_view text, std::string& rewritten);

// text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

// True when a member name stands for field: the same bytes, or the same
// apart from letter case (Unicode simple folding for ASCII field names).
bool MatchesField(std::string_view key, std::string_view field);

// The reader's error as users see it ("unexpected end of JSON input" when
// the input ended early).
std::string JSONParseErrorText(const rapidjson::ParseResult& result, size_t size);

}  // namespace vantrix::util
