// The traffic tap's counting: keys by direction and type, per-second rates over the window's real
// length, entity update rates, DataModel operations, and the frame graph's per-frame table.
#include "dev/tap.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using nlohmann::json;

TEST(TrafficTap, CountsByDirectionAndTypeAndTurnsTheWindowIntoRates) {
  TrafficTap tap(10'000);
  int dispatched = 0;
  auto on = [&](const json&) { ++dispatched; };
  for (int i = 0; i < 30; ++i) tap.take(on, {{"t", "chat"}, {"m", "hi"}}, 100);
  tap.take(on, {{"t", "pong"}}, 40);
  tap.sent("ping", 25);
  tap.sent("ping", 35);
  EXPECT_EQ(dispatched, 31);
  ASSERT_TRUE(tap.net.contains("<chat"));
  EXPECT_EQ(tap.net["<chat"][0], 30);
  EXPECT_EQ(tap.net["<chat"][1], 3000);
  EXPECT_GE(tap.net["<chat"][2], 0);
  // Sending never adds handling time.
  EXPECT_EQ(tap.net[">ping"], (TrafficTap::Counter{2, 60, 0}));
  EXPECT_TRUE(tap.last.empty());

  // Less than a second: nothing turns.
  tap.tick(10'999);
  EXPECT_TRUE(tap.last.empty());
  // A window stretched to 1.5 s scales by its real length: 30 messages give 20 per second.
  tap.tick(11'500);
  EXPECT_DOUBLE_EQ(tap.last["<chat"][0], 20);
  EXPECT_DOUBLE_EQ(tap.last["<chat"][1], 2000);
  EXPECT_DOUBLE_EQ(tap.last[">ping"][1], 40);
  EXPECT_EQ(tap.last[">ping"][2], 0);
  EXPECT_TRUE(tap.net.empty());
  EXPECT_EQ(tap.since, 11'500);

  // A type without traffic in the next window is gone from the rates after it.
  tap.sent("inp", 10);
  tap.tick(12'500);
  EXPECT_EQ(tap.last.size(), 1u);
  EXPECT_TRUE(tap.last.contains(">inp"));
  tap.tick(13'500);
  EXPECT_TRUE(tap.last.empty());
}

TEST(TrafficTap, CountsEntityUpdatesAndDataModelOperations) {
  TrafficTap tap(0);
  auto on = [](const json&) {};
  // Two rows for entity 7 in one message count two updates; malformed rows count none.
  tap.take(on, json::parse(R"({"t":"s","e":[[7,{}],[7,{}],[9,{}],["x"],[],5]})"), 200);
  tap.take(on, json::parse(R"({"t":"o","e":[[9,{}]]})"), 50);
  tap.take(on, json::parse(R"({"t":"dm","ops":[[1],[2],[3]]})"), 80);
  tap.take(on, json::parse(R"({"t":"dm","ops":"junk"})"), 10);
  tap.took("s", 64, 0.5);
  tap.update(7);
  EXPECT_EQ(tap.dirty, 3u);
  EXPECT_EQ(tap.net["<s"][0], 2);
  EXPECT_EQ(tap.net["<s"][1], 264);
  EXPECT_EQ(tap.frame["<dm"][0], 2);
  EXPECT_GE(tap.spent, 0.5);
  tap.tick(2000);
  EXPECT_EQ(tap.hz[7], 2);  // 3 rows over 2 s, rounded
  EXPECT_EQ(tap.hz[9], 1);
  EXPECT_EQ(tap.hz.size(), 2u);
  EXPECT_TRUE(tap.updates.empty());
  // The frame graph's table is its own to empty; the window does not touch it.
  EXPECT_EQ(tap.frame["<s"][0], 2);
  // A message without a type is counted under the bare direction; one of an odd shape too.
  tap.take(on, json::array({1, 2}), 5);
  EXPECT_EQ(tap.net["<"][0], 1);
}

}  // namespace
}  // namespace kiv
