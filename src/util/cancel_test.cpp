// Tests of the cancel poll: how often it asks the hook, and that a request seen once stops
// every poll of the call.

#include "util/cancel.h"

#include <gtest/gtest.h>

namespace mavel::util {
namespace {

int g_asks = 0;
int g_yes_from = 0;  // the hook says yes from this ask on (0: never)

bool counting_hook() {
  ++g_asks;
  return g_yes_from != 0 && g_asks >= g_yes_from;
}

class CancelPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asks = 0;
    g_yes_from = 0;
    internal::g_ticks.store(0);
    set_cancel_hook(&counting_hook);
  }
  void TearDown() override { set_cancel_hook(nullptr); }
};

TEST_F(CancelPollTest, ShortLoopsAreAskedAsOftenAsOneLongLoop) {
  // 8192 loops of one iteration each: two asks, as for one loop of 8192 iterations.
  for (int i = 0; i < 8192; ++i) {
    CancelPoll poll;
    EXPECT_FALSE(poll.tick());
  }
  EXPECT_EQ(g_asks, 2);
  CancelPoll bulk;
  EXPECT_FALSE(bulk.tick(3 * 4096));
  EXPECT_EQ(g_asks, 3);
}

TEST_F(CancelPollTest, RequestSeenOnceStopsEveryLaterPoll) {
  g_yes_from = 1;
  CancelPoll first;
  for (int i = 0; i < 4095; ++i) EXPECT_FALSE(first.tick());
  EXPECT_TRUE(first.tick());
  EXPECT_TRUE(first.tick());  // sticky, without asking again
  EXPECT_TRUE(cancel_seen());
  // A poll made after the request answers at its next ask without the hook, which may not
  // report the same request twice (a signal handler runs once).
  g_yes_from = 0;
  CancelPoll later;
  bool stopped = false;
  for (int i = 0; i < 4096 && !stopped; ++i) stopped = later.tick();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(g_asks, 1);
  // Installing a hook forgets the request.
  set_cancel_hook(&counting_hook);
  EXPECT_FALSE(cancel_seen());
}

}  // namespace
}  // namespace mavel::util
