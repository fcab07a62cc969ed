// state_file_maker USERS PATH: writes the state file of USERS users that
// Save would write, for the x509 run against a large state.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state_fixture.h"
#include "store/state_json.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_file_maker USERS PATH\n");
    return 2;
  }
  long long users = std::atoll(argv[1]);
  std::string text = vantrix::store::EncodeState(vantrix::bench::MakeState(users));
  FILE* file = std::fopen(argv[2], "wb");
  if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "state_file_maker: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  return 0;
}
