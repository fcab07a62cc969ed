/*
 * Matches header names without regard to case; Request::SetHeader uses the match to replace a
 * header and Response::Header uses it to look one up.
 */
#include "client/http_client.h"

#include <algorithm>
#include <cctype>

namespace vantrix::client {
bool SameHeaderName(std::string_view a, std::string_view b) {
  // Sizes are compared first so std::equal never reads past b. Each byte goes through unsigned
  // char because tolower of a negative char is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void Request::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return SameHeaderName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameHeaderName(key, name)) return value;
  return "";
}

}  // namespace vantrix::client
