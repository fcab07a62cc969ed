/*
 * Checks the two ways a Context ends. Cancelling any ancestor ends every descendant, but never the
 * contexts above the one cancelled. A child's deadline is the earliest along its chain, so a zero
 * timeout ends at once, even for children with longer timeouts.
 */
#include "client/context.h"

#include <gtest/gtest.h>

namespace vantrix::client {
namespace {

using namespace std::chrono_literals;

std::string ErrOf(const Context& ctx) {
  auto err = ctx.Err();
  return err ? err->message : "";
}

TEST(ContextTest, CancellingAnyAncestorEndsTheDescendants) {
  Context root = Context::Background();
  Context child = root.WithTimeout(1h);
  Context grandchild = child.WithTimeout(1h);
  Context greatGrandchild = grandchild.WithTimeout(1h);
  EXPECT_EQ(ErrOf(greatGrandchild), "");
  child.Cancel();
  EXPECT_EQ(ErrOf(greatGrandchild), "context canceled");
  EXPECT_EQ(ErrOf(grandchild), "context canceled");
  // Cancelling child must leave root running, since a child only holds its ancestors' flags.
  EXPECT_EQ(ErrOf(root), "") << "cancelling reaches down, not up";

  Context other = Context::Background();
  // Each WithTimeout copies the ancestor list, so a root three levels up still reaches the last
  // child.
  Context deep = other.WithTimeout(1h).WithTimeout(1h).WithTimeout(1h);
  other.Cancel();
  EXPECT_EQ(ErrOf(deep), "context canceled");
}

TEST(ContextTest, TheEarliestDeadlineOfTheChainHolds) {
  Context background = Context::Background();
  EXPECT_FALSE(background.Deadline());
  Context ended = background.WithTimeout(0s);
  EXPECT_EQ(ErrOf(ended), "context deadline exceeded");
  EXPECT_EQ(ErrOf(ended.WithTimeout(1h)), "context deadline exceeded");
  Context near = background.WithTimeout(1h);
  Context far = near.WithTimeout(2h);
  EXPECT_EQ(far.Deadline(), near.Deadline());
  // A shorter child timeout does move the deadline earlier.
  EXPECT_LT(*near.WithTimeout(1min).Deadline(), *near.Deadline());
}

}  // namespace
}  // namespace vantrix::client
