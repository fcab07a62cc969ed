/*
 * Checks the formatter's verbs, %% and missing-argument output, and the wording of path errors and
 * errno texts.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include "util/sys_error.h"

namespace vantrix::util {
namespace {

TEST(Format, Verbs) {
  EXPECT_EQ(Format("Server url %s", "https://x"), "Server url https://x");
  EXPECT_EQ(Format("status: %d Retrying... %s", 503, "busy"), "status: 503 Retrying... busy");
  EXPECT_EQ(Format("Fatal error: %v", Error{"boom"}), "Fatal error: boom");
  EXPECT_EQ(Format("100%% %d", int64_t{-1}), "100% -1");
  // A verb with no argument left stays visible in the output instead of failing.
  EXPECT_EQ(Format("no args %s"), "no args %!s(MISSING)");
  // A '%' ending the pattern has no verb and stays.
  EXPECT_EQ(Format("trailing %"), "trailing %");
}

TEST(PathError, ReadsLikeTheSystem) {
  EXPECT_EQ(PathError("open", "/x/y", ENOENT).message, "open /x/y: no such file or directory");
  EXPECT_EQ(PathError("chmod", "f", EPERM).message, "chmod f: operation not permitted");
  EXPECT_EQ(ErrnoText(EISDIR), "is a directory");
}

}  // namespace
}  // namespace vantrix::util
