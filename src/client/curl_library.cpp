/*
 * Opens libcurl at run time, looks up each function the transport calls into one table of
 * pointers, and runs libcurl's global initialisation. Callers get a pointer to that single table,
 * or the error of the one load attempt.
 */
#include "client/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "util/format.h"

namespace vantrix::client {
namespace {

// Debian's libcurl4 (OpenSSL flavour), the one the build compiled against.
constexpr char kSoname[] = "libcurl.so.4";

// Resolves one symbol. Only the first name that fails is kept in missing, so every lookup still
// runs but the error names a single function.
template <typename Function>
bool bind(void* library, const char* name, Function*& function, std::string& missing) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  if (function == nullptr && missing.empty()) missing = name;
  return function != nullptr;
}

Result<CurlLibrary> load() {
  // RTLD_NOW resolves the library's symbols now, so a broken install fails here rather than on a
  // later call.
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(util::Format("cannot load %s: %s", kSoname, dlerror()));
  CurlLibrary curl{};
  std::string missing;
  bind(library, "curl_global_init", curl.global_init, missing);
  bind(library, "curl_share_init", curl.share_init, missing);
  bind(library, "curl_share_setopt", curl.share_setopt, missing);
  bind(library, "curl_share_cleanup", curl.share_cleanup, missing);
  bind(library, "curl_easy_init", curl.easy_init, missing);
  bind(library, "curl_easy_reset", curl.easy_reset, missing);
  bind(library, "curl_easy_setopt", curl.easy_setopt, missing);
  bind(library, "curl_easy_perform", curl.easy_perform, missing);
  bind(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
  bind(library, "curl_easy_strerror", curl.easy_strerror, missing);
  bind(library, "curl_slist_append", curl.slist_append, missing);
  bind(library, "curl_slist_free_all", curl.slist_free_all, missing);
  if (!missing.empty()) return Fail(util::Format("%s has no %s", kSoname, missing));
  if (CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return Fail(util::Format("libcurl initialisation failed: %s", curl.easy_strerror(code)));
  return curl;  // the library stays loaded for the life of the process
}

}  // namespace

Result<const CurlLibrary*> LoadCurlLibrary() {
  static std::once_flag once;
  // The result of the first call, success or failure, is what every later call sees.
  static Result<CurlLibrary> loaded = Fail("libcurl not loaded");
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) return Fail(loaded.error());
  // Points into a function-local static, so the table stays valid for the rest of the process.
  return &*loaded;
}

}  // namespace vantrix::client
