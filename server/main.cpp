// calderwyn-local: start-up lines go to standard output, one "key: value"
// each, ending with "listening on https://ADDRESS:PORT" once requests can be
// accepted; scripts wait for that line. SIGINT and SIGTERM stop the server
// cleanly: they are blocked in every thread and taken by one watcher.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/local_server.h"

namespace {

int Run(std::vector<std::string> args) {
  using namespace vantrix::server;
  auto settings = ParseCommandLine(args);
  if (!settings) {
    std::fprintf(stderr, "calderwyn-local: %s\n\n%s", settings.error().message.c_str(),
                 Usage().c_str());
    return 2;
  }
  if (!*settings) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  Settings& s = **settings;
  s.data_dir = std::filesystem::absolute(s.data_dir).lexically_normal().string();

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto server = LocalServer::Start(s);
  if (!server) {
    std::fprintf(stderr, "calderwyn-local: %s\n", server.error().message.c_str());
    return 1;
  }
  const CertificateAuthority& ca = (*server)->ca();
  for (const std::string& part : ca.made()) std::printf("made: %s\n", part.c_str());
  std::printf("data-dir: %s\n", s.data_dir.c_str());
  std::printf("ca-file: %s\n", ca.paths().root_cert.c_str());
  std::printf("password-file: %s%s\n", (*server)->password().file.c_str(),
              (*server)->password().generated ? " (generated)" : "");
  std::printf("username: %s\n", s.username.c_str());
  std::printf("listening on https://%s:%d\n", s.address.c_str(), (*server)->port());
  std::fflush(stdout);

  LocalServer* running = server->get();
  std::thread watcher([&stop_signals, running] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    running->Stop();
  });
  bool served = running->Serve();
  // Wakes the watcher when Serve ended on its own.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  if (!served) {
    std::fprintf(stderr, "calderwyn-local: the listener failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
