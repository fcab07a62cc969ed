#pragma once
// printf-like message formatting with the verbs the messages use:
// %s and %v (text form of the argument), %d (integer), %q (a text in double
// quotes with Go-style escapes, a single character in single quotes) and %%.

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::util {

class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(const char* text) : text_(text) {}
  FormatArg(char c) : text_(1, c), is_char_(true) {}
  FormatArg(const Error& error) : text_(error.message) {}
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) FormatArg(T number)
      : text_(std::to_string(number)) {}

  const std::string& text() const { return text_; }
  bool is_char() const { return is_char_; }

 private:
  std::string text_;
  bool is_char_ = false;
};

std::string FormatList(std::string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  return FormatList(pattern, {FormatArg(args)...});
}

}  // namespace vantrix::util
