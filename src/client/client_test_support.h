#pragma once
// Helpers shared by the server client's test suites: the process-wide
// logger pointed at a file the tests read back, shortened deadlines, and
// configurations for a loopback server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "logging/logger.h"
#include "support/temp_dir.h"

namespace vantrix::client::testing {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// One line of the log: its level and its message with the quoting undone.
struct LogLine {
  std::string level;
  std::string msg;
};

// Undoes the logger's quoting of a value (the escapes our messages use).
inline std::string Unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string out;
  for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] != '\\' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The logger writes every line, debug included, to one file for the whole
// process; a test reads the lines written since its Mark. Lines of workers
// left over from earlier tests may show up, so tests look for messages
// that name their own server or body.
class LogFile {
 public:
  static LogFile& Get() {
    // Workers never touch this object, only the logger, so one left
    // running at exit does not need it to outlive them.
    static LogFile file;
    return file;
  }

  // Remembers where the file ends now.
  size_t Mark() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
  }

  std::vector<LogLine> LinesSince(size_t mark) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(mark));
    std::vector<LogLine> lines;
    for (std::string line; std::getline(in, line);) {
      LogLine parsed;
      size_t level = line.find(" level=");
      size_t msg = line.find(" msg=");
      if (level == std::string::npos) continue;
      size_t levelEnd = line.find(' ', level + 1);
      parsed.level = line.substr(level + 7, levelEnd - level - 7);
      if (msg != std::string::npos) parsed.msg = Unquote(std::string_view(line).substr(msg + 5));
      lines.push_back(std::move(parsed));
    }
    return lines;
  }

 private:
  LogFile() {
    auto dir = test_support::TempDir::Create();
    if (!dir) std::abort();
    dir_ = std::make_unique<test_support::TempDir>(std::move(*dir));
    path_ = dir_->Join("client.log");
    config::Config conf;
    conf.Set("agent", "logging-level", "debug");
    conf.Set("agent", "csr-log-file", path_);
    if (!logging::Init(conf)) std::abort();
  }

  std::unique_ptr<test_support::TempDir> dir_;
  std::string path_;
};

// The log of one test: the lines written since it was made.
class TestLog {
 public:
  TestLog() : mark_(LogFile::Get().Mark()) {}

  std::vector<LogLine> Lines() const { return LogFile::Get().LinesSince(mark_); }

  // Messages at `level` that begin with `prefix`.
  std::vector<std::string> Messages(std::string_view level, std::string_view prefix = "") const {
    std::vector<std::string> found;
    for (const auto& line : Lines())
      if (line.level == level && line.msg.starts_with(prefix)) found.push_back(line.msg);
    return found;
  }

  size_t Count(std::string_view level, std::string_view prefix) const {
    return Messages(level, prefix).size();
  }

  // Waits up to `timeout` for a message at `level` beginning with `prefix`.
  bool WaitFor(std::string_view level, std::string_view prefix, Millis timeout = 5s) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (Count(level, prefix) == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  size_t mark_;
};

// Sets one of the client's duration atomics for the life of the object.
class Shortened {
 public:
  Shortened(std::atomic<Millis>& setting, Millis value)
      : setting_(setting), saved_(setting.load()) {
    setting_.store(value);
  }
  ~Shortened() { setting_.store(saved_); }
  Shortened(const Shortened&) = delete;
  Shortened& operator=(const Shortened&) = delete;

 private:
  std::atomic<Millis>& setting_;
  Millis saved_;
};

// The [server] keys of a client; Set() keeps every byte as given.
struct ServerKeys {
  std::string url;
  std::string username = "agent@example.com";
  std::string password = "secret";
  std::string pathLogin = "/auth/login";
  std::string pathRegister = "/api/register";
  std::string pathCaHost = "/ca/host";
};

inline std::unique_ptr<config::Config> MakeConfig(const ServerKeys& keys) {
  auto conf = std::make_unique<config::Config>();
  conf->Set("server", "url", keys.url);
  conf->Set("server", "username", keys.username);
  conf->Set("server", "password", keys.password);
  conf->Set("server", "path-login", keys.pathLogin);
  conf->Set("server", "path-register", keys.pathRegister);
  conf->Set("server", "path-ca-host", keys.pathCaHost);
  return conf;
}

}  // namespace vantrix::client::testing
