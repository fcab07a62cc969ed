/*
 * Tables of inputs and expected outputs for CleanPath and JoinPath. They cover repeated and
 * trailing slashes, "." and "..", both at the root and at the start of relative paths, and joins
 * with empty parts.
 */
#include "util/path.h"

#include <gtest/gtest.h>

namespace vantrix::util {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"a/..", "."},
      {"./", "."},
      {"/a/b/c/../../..", "/"},
      {"../../x/..", "../.."},
      {"//srv//keys//", "/srv/keys"},
  };
  for (const auto& c : cases) {
    // Each case reports its input if it fails.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(JoinPath, Table) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"/var/lib/agent", "state.json", "/var/lib/agent/state.json"},
      {"/var/lib/agent/", "state.json", "/var/lib/agent/state.json"},
      {"", "state.json", "state.json"},
      {"keys", "", "keys"},
      {"", "", ""},
      {"/srv//keys/", "svc1__passwd", "/srv/keys/svc1__passwd"},
      {"/srv/keys", "../x", "/srv/x"},
  };
  for (const auto& c : cases) {
    // The trace shows both parts, since several cases have an empty dir or name.
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want);
  }
}

}  // namespace
}  // namespace vantrix::util
