/*
 * Tests settings parsing and password loading against their exact results and error messages. The
 * parser test covers both "--name value" and "--name=value", help, and each kind of refusal. The
 * password test takes one temporary directory through generating, reusing, reading a given file,
 * and refusing blank or absent files.
 */
#include "server/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vantrix::server {
namespace {

using test_support::TempDir;

// Copies the list into a vector so it can bind to the span parameter.
Result<std::optional<Settings>> Parse(std::vector<std::string> args) {
  return ParseCommandLine(args);
}

TEST(ParseCommandLine, AcceptsBothFlagFormsAndRefusesWhatItCannotUse) {
  auto settings = Parse({"--port", "0", "--data-dir=/d", "--path-ca", "/ca", "--cert-days=2"});
  ASSERT_TRUE(settings && *settings);
  EXPECT_EQ((*settings)->port, 0);
  EXPECT_EQ((*settings)->data_dir, "/d");
  EXPECT_EQ((*settings)->path_ca, "/ca");
  EXPECT_EQ((*settings)->cert_days, 2);
  EXPECT_EQ((*settings)->address, "127.0.0.1");
  EXPECT_EQ((*settings)->path_register, "/api/v1/hosts");

  // --help after a valid flag still yields an empty optional rather than settings.
  auto help = Parse({"--port", "1", "--help"});
  ASSERT_TRUE(help);
  EXPECT_FALSE(*help);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--bogus", "1"}, "unknown flag: --bogus"},
      {{"--port"}, "flag needs a value: --port"},
      {{"--port", "65536"}, "--port: not a number from 0 to 65535: 65536"},
      {{"--port", "8x"}, "--port: not a number from 0 to 65535: 8x"},
      {{"--cert-days", "0"}, "--cert-days: not a number from 1 to 3650: 0"},
      {{"--path-login", "login"}, "--path-login: a path must begin with \"/\": login"},
      {{"--path-register", "/api/v1/ca/host"},
       "--path-login, --path-register and --path-ca must differ"},
      {{"stray"}, "unexpected argument: stray"},
  };
  // Each case must fail with exactly this message; the path case collides with the default
  // path_ca.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto refused = Parse(c.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.error);
  }
}

TEST(LoadPassword, GeneratesOnceThenReusesAndReadsAGivenFileTrimmed) {
  TempDir tmp = TempDir::Create().value();
  Settings settings;
  settings.data_dir = tmp.path();

  Password first = LoadPassword(settings).value();
  EXPECT_TRUE(first.generated);
  EXPECT_EQ(first.file, tmp.Join("admin-password"));
  // 32 hex characters from the generated random bytes.
  EXPECT_EQ(first.text.size(), 32u);
  struct stat st {};
  ASSERT_EQ(stat(first.file.c_str(), &st), 0);
  // The generated file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second call reads the file just written, so generated is false and the text is the same.
  Password again = LoadPassword(settings).value();
  EXPECT_FALSE(again.generated);
  EXPECT_EQ(again.text, first.text);

  // The leading spaces and the CRLF are trimmed, and the inner space stays.
  settings.password_file = tmp.WriteFile("given", "  s3cret word\r\n").value();
  EXPECT_EQ(LoadPassword(settings).value().text, "s3cret word");

  settings.password_file = tmp.WriteFile("blank", " \n").value();
  EXPECT_EQ(LoadPassword(settings).error().message,
            "password file " + settings.password_file + " is empty");
  // An absent named file is refused, unlike the default location, which would be generated.
  settings.password_file = tmp.Join("absent");
  EXPECT_EQ(LoadPassword(settings).error().message,
            "password file " + settings.password_file + " does not exist");
}

}  // namespace
}  // namespace vantrix::server
