#pragma once
// libcurl, loaded when the first transport is built rather than when the
// program starts: libcurl and the thirty libraries it depends on would
// otherwise double the start-up time of every run, --help included.

#include <curl/curl.h>

#include "util/error.h"

namespace vantrix::client {

// The libcurl functions the transport uses.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
  CURL* (*easy_init)();
  void (*easy_reset)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Loads libcurl and initialises it, once per process; call on the main
// thread before any worker thread exists. Fails when the library or one of
// its functions cannot be found.
Result<const CurlLibrary*> LoadCurlLibrary();

}  // namespace vantrix::client
