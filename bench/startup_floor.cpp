// The least a C++ program linked like vantrix pays to start and exit:
// the dynamic loader maps libstdc++ and libcrypto (and, in the curl
// variant, libcurl with its dependencies) and resolves one symbol of each,
// then the program exits. Compared with `vantrix --help` it shows how much
// of vantrix's start-up is the loader's and how much is vantrix's own.

#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#ifdef STARTUP_FLOOR_CURL
#include <curl/curl.h>
#endif

int main(int argc, char**) {
  // Guarded so that nothing is printed on a normal run, while the compiler
  // cannot drop the calls that pull in the libraries.
  std::string version = OpenSSL_version(OPENSSL_VERSION);
#ifdef STARTUP_FLOOR_CURL
  version += curl_version();
#endif
  if (argc > 1) std::puts(version.c_str());
  return 0;
}
