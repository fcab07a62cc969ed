#pragma once
// A small libcurl client for the support library's own tests: the servers
// are shown to work with a real HTTP client.

#include <curl/curl.h>

#include <string>
#include <vector>

namespace vantrix::test_support {

struct FetchOptions {
  std::string method = "GET";
  std::string body;                  // sent when not empty
  std::vector<std::string> headers;  // "Name: value"; "Name;" sends an empty value
  std::string ca_file;               // trusted CAs; empty keeps libcurl's default
  bool decode_gzip = true;           // send Accept-Encoding: gzip and decode
  bool follow = false;               // follow redirects with a cookie store
  long timeout_ms = 10000;
};

struct FetchResult {
  CURLcode code = CURLE_OK;
  std::string error;  // libcurl's error text when code != CURLE_OK
  long status = 0;
  std::string headers;  // every header block received, as text
  std::string body;
};

inline size_t AppendTo(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

inline FetchResult Fetch(CURL* curl, const std::string& url, const FetchOptions& options = {}) {
  FetchResult result;
  char error[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);  // forget an earlier body on a reused handle
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  if (!options.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, options.decode_gzip ? "gzip" : nullptr);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
  if (options.follow) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.error = error;
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return result;
}

// One request on a fresh handle.
inline FetchResult Fetch(const std::string& url, const FetchOptions& options = {}) {
  CURL* curl = curl_easy_init();
  FetchResult result = Fetch(curl, url, options);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace vantrix::test_support
