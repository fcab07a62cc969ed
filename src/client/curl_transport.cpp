// libcurl does not support one connection cache used by several threads at
// once, so the transport keeps a small pool of easy handles, each used by
// one thread at a time; a handle keeps its connections open for the next
// request that borrows it. Cookies, DNS answers and TLS sessions are shared
// between the handles through one share handle with our own locks.
//
// Redirects are followed here, not by libcurl, so that methods, bodies and
// credentials move along a chain exactly as redirect.h says; the 120 s limit
// covers the whole chain.

#include "client/curl_transport.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "client/curl_library.h"
#include "client/redirect.h"
#include "util/format.h"

namespace vantrix::client {

std::atomic<std::chrono::milliseconds> HTTP_EXCHANGE_TIMEOUT{std::chrono::seconds(120)};

namespace {

// What one exchange collects from libcurl's callbacks.
struct Exchange {
  Response response;
  bool headersDone = false;  // the final response's header block ended
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response& r = exchange->response;
  if (line.starts_with("HTTP/")) {  // a new response begins (after 1xx, say)
    r = Response{};
    size_t space = line.find(' ');
    r.statusText = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    r.status = std::atoi(r.statusText.c_str());
  } else if (line.empty()) {
    exchange->headersDone = r.status >= 200;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->response.body.append(data, size * count);
  return size * count;
}

class CurlTransport final : public HTTPClient {
 public:
  explicit CurlTransport(const CurlLibrary& curl) : curl_(curl) {
    share_ = curl_.share_init();
    curl_.share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShare);
    curl_.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_.share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~CurlTransport() override {
    for (CURL* handle : idle_) curl_.easy_cleanup(handle);
    curl_.share_cleanup(share_);
  }

  Result<Response> Do(const Request& first) override {
    auto deadline = Clock::now() + HTTP_EXCHANGE_TIMEOUT.load();
    Request current = first;
    for (;;) {
      auto response = exchange(current, deadline);
      if (!response) return response;
      auto next = NextRedirect(first, current, *response);
      if (!next)
        return Fail(
            util::Format("%s %q: %v", current.method, RedactedUrl(current.url), next.error()));
      if (!*next) return response;
      current = std::move(**next);
    }
  }

  Result<Response> PostForm(const std::string& url, const FormValues& values) override {
    Request request{
        "POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, EncodeForm(values)};
    return Do(request);
  }

 private:
  using Clock = std::chrono::steady_clock;

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlTransport*>(self)->shareLocks_.at(data).lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlTransport*>(self)->shareLocks_.at(data).unlock();
  }

  CURL* borrow() {
    std::lock_guard guard(poolMutex_);
    if (idle_.empty()) return curl_.easy_init();
    CURL* handle = idle_.back();
    idle_.pop_back();
    return handle;
  }
  void giveBack(CURL* handle) {
    std::lock_guard guard(poolMutex_);
    idle_.push_back(handle);
  }

  void configure(CURL* h, const Request& request, long timeoutMs, Exchange& exchange,
                 curl_slist* headers, char* errors) {
    // A reset keeps the handle's open connections but drops every option,
    // the share and the cookie engine included, so all are set again. The
    // cookie file list that CURLOPT_COOKIEFILE made last time is freed
    // first: a reset forgets it without freeing it (libcurl 7.88), and the
    // shared cookies stay in the share.
    curl_.easy_setopt(h, CURLOPT_COOKIEFILE, nullptr);
    curl_.easy_reset(h);
    curl_.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(h, CURLOPT_SHARE, share_);
    curl_.easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_.easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_.easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_.easy_setopt(h, CURLOPT_PROXY, "");
    curl_.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_.easy_setopt(h, CURLOPT_USERAGENT, "vantrix");
    // As the usual system-root loaders do, SSL_CERT_FILE and SSL_CERT_DIR
    // replace the default file and directory; the checks stay on.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
      curl_.easy_setopt(h, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
      curl_.easy_setopt(h, CURLOPT_CAPATH, dir);
    curl_.easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_.easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_.easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_.easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    if (request.body) {
      curl_.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body->size()));
      curl_.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      if (request.method != "POST")
        curl_.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
      curl_.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  // libcurl's header list: "Name;" sends a header with an empty value, and
  // "Name:" with nothing after it suppresses one libcurl would add.
  curl_slist* headerList(const Request& request) const {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers)
      list = curl_.slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
    bool hasAccept = std::any_of(request.headers.begin(), request.headers.end(),
                                 [](const auto& h) { return SameHeaderName(h.first, "Accept"); });
    if (!hasAccept) list = curl_.slist_append(list, "Accept:");
    list = curl_.slist_append(list, "Expect:");
    return list;
  }

  Result<Response> exchange(const Request& request, Clock::time_point deadline) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
      return Fail(util::Format("%s %q: exchange time limit exceeded", request.method,
                               RedactedUrl(request.url)));
    Exchange exchange;
    std::array<char, CURL_ERROR_SIZE> errors{};
    curl_slist* headers = headerList(request);
    CURL* handle = borrow();
    configure(handle, request, static_cast<long>(remaining.count()), exchange, headers,
              errors.data());
    CURLcode code = curl_.easy_perform(handle);
    std::string reason = errors[0] ? errors.data() : curl_.easy_strerror(code);
    // The handle still points at our buffer and header list until its next
    // borrower resets it, which happens before that borrower performs.
    giveBack(handle);
    curl_.slist_free_all(headers);
    if (code == CURLE_OK) return std::move(exchange.response);

    Error error{util::Format("%s %q: %s", request.method, RedactedUrl(request.url), reason)};
    if (!exchange.headersDone) return Fail(std::move(error));
    exchange.response.bodyError = std::move(error);
    return std::move(exchange.response);
  }

  const CurlLibrary& curl_;
  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  std::mutex poolMutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

Result<std::shared_ptr<HTTPClient>> NewCurlTransport() {
  auto curl = LoadCurlLibrary();
  if (!curl) return Fail(curl.error());
  return std::shared_ptr<HTTPClient>(std::make_shared<CurlTransport>(**curl));
}

}  // namespace vantrix::client
