// retry_cadence: how closely the server client keeps its retry pause and
// its deadlines, measured in-process against a loopback server that keeps
// refusing.
//
// The client runs with its real libcurl transport, wrapped in a decorator
// that stamps the start and the end of every attempt, and with
// HTTP_OP_TIMEOUT shortened so that a call ends after a few attempts. For
// each refused attempt the gap is the time from its end to the start of
// the next one (the specified pause is 1 s); the lateness of a deadline is
// the time from call start to the call's return, less the deadline.
//
// Three ways of refusing: the login answered 401 (a wrong password), an
// operation answered 404 (revoking an identifier the server never issued),
// and a closed port (connection refused, a transport error).
//
// usage: retry_cadence --url URL --username NAME --password-file FILE
//          [--deadline-ms 4500] [--repeats 3] [--out results.json]
// SSL_CERT_FILE must name the server's root CA.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/curl_transport.h"
#include "config/config.h"
#include "logging/logger.h"

namespace vantrix::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

struct Attempt {
  Clock::time_point start, end;
};

// Stamps every attempt that passes through it.
class TimedTransport : public client::HTTPClient {
 public:
  explicit TimedTransport(std::shared_ptr<client::HTTPClient> inner) : inner_(std::move(inner)) {}

  Result<client::Response> Do(const client::Request& request) override {
    Clock::time_point start = Clock::now();
    auto response = inner_->Do(request);
    record(start);
    return response;
  }
  Result<client::Response> PostForm(const std::string& url,
                                    const client::FormValues& values) override {
    Clock::time_point start = Clock::now();
    auto response = inner_->PostForm(url, values);
    record(start);
    return response;
  }

  std::vector<Attempt> Attempts() const {
    std::lock_guard guard(mutex_);
    return attempts_;
  }
  void Clear() {
    std::lock_guard guard(mutex_);
    attempts_.clear();
  }

 private:
  void record(Clock::time_point start) {
    Clock::time_point end = Clock::now();
    std::lock_guard guard(mutex_);
    attempts_.push_back({start, end});
  }

  std::shared_ptr<client::HTTPClient> inner_;
  mutable std::mutex mutex_;
  std::vector<Attempt> attempts_;
};

struct Options {
  std::string url, username, passwordFile, out;
  int deadlineMs = 4500;
  int repeats = 3;
};

struct Scenario {
  std::string name;
  std::vector<double> gapsMs;
  std::vector<double> lateMs;
  std::vector<std::string> errors;  // what each call ended with
};

// The gaps between attempts that both started before the call returned.
void AddGaps(const std::vector<Attempt>& attempts, Clock::time_point returned,
             std::vector<double>& gaps) {
  for (size_t i = 1; i < attempts.size(); ++i) {
    if (attempts[i].start > returned) break;
    gaps.push_back(Millis(attempts[i].start - attempts[i - 1].end).count());
  }
}

std::unique_ptr<config::Config> ClientConfig(const std::string& url, const std::string& user,
                                             const std::string& password) {
  auto conf = config::Config::Parse("[server]\nurl = " + url + "\nusername = " + user +
                                    "\npassword = " + password +
                                    "\npath-login = /api/v1/login\npath-register = /api/v1/hosts\n"
                                    "path-ca-host = /api/v1/ca/host\n");
  if (!conf) {
    std::fprintf(stderr, "configuration: %s\n", conf.error().message.c_str());
    std::exit(1);
  }
  return std::move(*conf);
}

// A loopback port that nothing listens on: bound by the system, then freed.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("closed port");
    std::exit(1);
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// A worker of a call that timed out finishes its pause before it stops;
// let it go before the next call so that it does not compete.
void LetWorkersStop() {
  std::this_thread::sleep_for(client::RETRY_PAUSE.load() + std::chrono::milliseconds(300));
}

// Logins that are refused until the deadline, against `url`.
Scenario RefusedLogins(const std::string& name, const std::string& url, const Options& options,
                       const std::shared_ptr<client::HTTPClient>& curl) {
  Scenario scenario{name, {}, {}, {}};
  auto conf = ClientConfig(url, options.username, "not-the-password");
  for (int i = 0; i < options.repeats; ++i) {
    auto timed = std::make_shared<TimedTransport>(curl);
    Clock::time_point start = Clock::now();
    auto client = client::CalderwynClient::NewWithHTTPClient(*conf, timed);
    Clock::time_point returned = Clock::now();
    scenario.errors.push_back(client ? "logged in" : client.error().message);
    scenario.lateMs.push_back(Millis(returned - start).count() - options.deadlineMs);
    AddGaps(timed->Attempts(), returned, scenario.gapsMs);
    LetWorkersStop();
  }
  return scenario;
}

// Revocations answered 404 until the deadline, after a successful login.
Scenario RefusedOperations(const Options& options, const std::string& password,
                           const std::shared_ptr<client::HTTPClient>& curl) {
  Scenario scenario{"operation answered 404 (HTTPS)", {}, {}, {}};
  auto conf = ClientConfig(options.url, options.username, password);
  auto timed = std::make_shared<TimedTransport>(curl);
  auto client = client::CalderwynClient::NewWithHTTPClient(*conf, timed);
  if (!client) {
    std::fprintf(stderr, "login: %s\n", client.error().message.c_str());
    std::exit(1);
  }
  for (int i = 0; i < options.repeats; ++i) {
    timed->Clear();
    Clock::time_point start = Clock::now();
    auto revoked = (*client)->RevokeCertificate(client::Context::Background(),
                                                {"never-issued__bench__" + std::to_string(i)});
    Clock::time_point returned = Clock::now();
    scenario.errors.push_back(revoked ? "revoked" : revoked.error().message);
    scenario.lateMs.push_back(Millis(returned - start).count() - options.deadlineMs);
    AddGaps(timed->Attempts(), returned, scenario.gapsMs);
    LetWorkersStop();
  }
  return scenario;
}

std::string JsonList(const std::vector<double>& values) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << "]";
  return out.str();
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Print(const Scenario& s) {
  auto [gmin, gmax] = std::minmax_element(s.gapsMs.begin(), s.gapsMs.end());
  auto [lmin, lmax] = std::minmax_element(s.lateMs.begin(), s.lateMs.end());
  std::printf(
      "%-34s gaps: n=%zu median %.1f ms (%.1f..%.1f)  deadline late: median %.1f ms "
      "(%.1f..%.1f)  ended: %s\n",
      s.name.c_str(), s.gapsMs.size(), Median(s.gapsMs), s.gapsMs.empty() ? 0 : *gmin,
      s.gapsMs.empty() ? 0 : *gmax, Median(s.lateMs), *lmin, *lmax, s.errors.front().c_str());
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--url")
      options.url = value;
    else if (flag == "--username")
      options.username = value;
    else if (flag == "--password-file")
      options.passwordFile = value;
    else if (flag == "--deadline-ms")
      options.deadlineMs = std::stoi(value);
    else if (flag == "--repeats")
      options.repeats = std::stoi(value);
    else if (flag == "--out")
      options.out = value;
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      std::exit(2);
    }
  }
  if (options.url.empty() || options.username.empty() || options.passwordFile.empty()) {
    std::fprintf(stderr,
                 "usage: retry_cadence --url URL --username NAME --password-file FILE "
                 "[--deadline-ms MS] [--repeats N] [--out FILE]\n");
    std::exit(2);
  }
  return options;
}

std::string ReadPassword(const std::string& path) {
  std::ifstream in(path);
  std::string password((std::istreambuf_iterator<char>(in)), {});
  while (!password.empty() && std::isspace(static_cast<unsigned char>(password.back())))
    password.pop_back();
  return password;
}

// Keeps the client's error lines off the output: every refused attempt
// logs one.
void SilenceLog() {
  auto conf = config::Config::Parse("[agent]\nlogging-level = fatal\ncsr-log-file = /dev/null\n");
  if (!conf || !logging::Init(**conf)) {
    std::fprintf(stderr, "could not set up logging\n");
    std::exit(1);
  }
}

}  // namespace
}  // namespace vantrix::bench

int main(int argc, char** argv) {
  using namespace vantrix;
  bench::Options options = bench::ParseOptions(argc, argv);
  bench::SilenceLog();
  std::string password = bench::ReadPassword(options.passwordFile);
  client::HTTP_OP_TIMEOUT.store(std::chrono::milliseconds(options.deadlineMs));
  auto transport = client::NewCurlTransport();
  if (!transport) {
    std::fprintf(stderr, "transport: %s\n", transport.error().message.c_str());
    return 1;
  }
  std::shared_ptr<client::HTTPClient> curl = *transport;

  std::string closed = "https://127.0.0.1:" + std::to_string(bench::ClosedPort());
  std::vector<bench::Scenario> scenarios;
  scenarios.push_back(
      bench::RefusedLogins("login answered 401 (HTTPS)", options.url, options, curl));
  scenarios.push_back(bench::RefusedOperations(options, password, curl));
  scenarios.push_back(bench::RefusedLogins("login, connection refused", closed, options, curl));

  std::ostringstream json;
  json << "{\"deadline_ms\":" << options.deadlineMs
       << ",\"pause_ms\":" << client::RETRY_PAUSE.load().count() << ",\"scenarios\":[";
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const auto& s = scenarios[i];
    bench::Print(s);
    json << (i ? "," : "") << "{\"name\":" << bench::JsonText(s.name)
         << ",\"gaps_ms\":" << bench::JsonList(s.gapsMs)
         << ",\"late_ms\":" << bench::JsonList(s.lateMs)
         << ",\"ended\":" << bench::JsonText(s.errors.front()) << "}";
  }
  json << "]}\n";
  if (!options.out.empty()) std::ofstream(options.out) << json.str();
  return 0;
}
