#include "util/sys_error.h"

#include <cctype>
#include <cstring>

namespace vantrix::util {

std::string ErrnoText(int err) {
  // strerrordesc_np is thread-safe and ignores the locale, so the texts stay
  // the plain English ones that operators' scripts match.
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "errno " + std::to_string(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(err);
  return Error{std::move(message)};
}

}  // namespace vantrix::util
