#include "diag/snap_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

using nlohmann::json;

TEST(SnapStats, FiguresOfAList) {
  struct Case {
    std::vector<double> in;
    double mean, p50, p95, max;
  } cases[] = {
      {{}, 0, 0, 0, 0},
      {{7.123}, 7.12, 7.12, 7.12, 7.12},
      // Unsorted; the median is the entry at ceil(n/2)-1, the 95th at ceil(0.95 n)-1.
      {{4, 1, 3, 2}, 2.5, 2, 4, 4},
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10.5, 10, 19, 20},
      {{1.234, 2.346}, 1.79, 1.23, 2.35, 2.35},
  };
  for (const auto& c : cases) {
    const auto f = SnapStats::of(c.in);
    EXPECT_DOUBLE_EQ(f.mean, c.mean) << c.in.size();
    EXPECT_DOUBLE_EQ(f.p50, c.p50) << c.in.size();
    EXPECT_DOUBLE_EQ(f.p95, c.p95) << c.in.size();
    EXPECT_DOUBLE_EQ(f.max, c.max) << c.in.size();
  }
}

json fn(const char* name, double pct) {
  return json::array({{{"name", name}, {"src", "Hud"}, {"line", 12}, {"pct", pct}}});
}

TEST(SnapStats, CulpritNamesTheMainCost) {
  using M = SnapStats::Means;
  struct Case {
    M m;
    json functions;
    std::string want;
  } cases[] = {
      {{30, 4, 12, 3, {}}, json::array(), "GPU 12.0ms (of 30.0ms)"},
      // The GPU must exceed 5 ms to be named.
      {{16, 1, 5, 1, {}}, json::array(), "frame 16.0ms"},
      {{20, 8, 2, 3, {1, 0, 0, 6, 0, 1}}, json::array(), "UI 6.0ms (game+UI 8.0ms / 20.0ms)"},
      // A tie goes to the first in the list.
      {{20, 8, 2, 3, {3, 0, 0, 3, 0, 2}}, json::array(), "Luau 3.0ms (game+UI 8.0ms / 20.0ms)"},
      {{20, 8, 2, 3, {}}, json::array(), "game+UI 8.0ms (of 20.0ms)"},
      {{20, 2, 1, 4, {}}, json::array(), "renderCPU 4.0ms (of 20.0ms)"},
      // A function with 12 % of the script time wins even when the card dominates.
      {{30, 4, 12, 3, {}}, fn("tick", 12.0), "tick @ Hud:12 (12%)"},
      {{30, 4, 12, 3, {}}, fn("tick", 11.9), "GPU 12.0ms (of 30.0ms)"},
      // Scripts taking 35 % of the frame name their first function whatever its share.
      {{20, 7, 2, 3, {7, 0, 0, 0, 0, 0}}, fn("tick", 5), "tick @ Hud:12 (5%)"},
      {{20, 6.9, 2, 3, {6.9, 0, 0, 0, 0, 0}}, fn("tick", 5), "Luau 6.9ms (game+UI 6.9ms / 20.0ms)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapStats::culprit(c.m, c.functions), c.want);
}

// nodes: [parent, function, own us, calls]; funcs: [name, source, line, built-in].
TEST(SnapStats, FunctionListCountsRecursionOnceAndLeavesCategoriesOut) {
  const json report = {{"nodes",
                        {{0, 0, 0, 0},       // 0 root
                         {0, 1, 1000, 1},    // 1 A
                         {1, 1, 2000, 3},    // 2 A called by A
                         {2, 2, 500, 2},     // 3 B under the inner A
                         {0, 3, 7000, 1},    // 4 a category
                         {4, 4, 1500, 4}}},  // 5 anonymous under the category
                       {"funcs",
                        {{"root", "", 0, false},
                         {"A", "Game.A", 10, false},
                         {"B", "Game.B", 20, true},
                         {"GC", "@", 0, true},
                         {"", "Game.C", 30, false}}}};
  const json list = SnapStats::functions(report);
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // A: own 1000 + 2000; its total (3500) counted once, not again for the inner call.
  EXPECT_EQ(list[0]["name"], "A");
  EXPECT_DOUBLE_EQ(list[0]["own_ms"], 3.0);
  EXPECT_DOUBLE_EQ(list[0]["total_ms"], 3.5);
  EXPECT_EQ(list[0]["calls"], 4);
  EXPECT_EQ(list[0]["src"], "Game.A");
  EXPECT_EQ(list[0]["line"], 10);
  EXPECT_DOUBLE_EQ(list[0]["pct"], 60.0);  // of 5000 us of own time, the category left out
  EXPECT_EQ(list[1]["name"], "anonymous");
  EXPECT_DOUBLE_EQ(list[1]["pct"], 30.0);
  EXPECT_EQ(list[2]["name"], "B");
  EXPECT_EQ(list[2]["engine"], true);
  EXPECT_DOUBLE_EQ(list[2]["total_ms"], 0.5);
}

TEST(SnapStats, FunctionListIsCutToTwentyAndEmptyForNothing) {
  json nodes = {{0, 0, 0, 0}}, funcs = json::array();
  for (int i = 0; i < 25; ++i) {
    nodes.push_back({0, i, 100 * (i + 1), 1});
    funcs.push_back({std::string(70, 'f') + std::to_string(i), std::string(90, 's'), i, false});
  }
  const json list = SnapStats::functions({{"nodes", nodes}, {"funcs", funcs}});
  ASSERT_EQ(list.size(), SnapStats::MOST_FUNCTIONS);
  EXPECT_DOUBLE_EQ(list[0]["own_ms"], 2.5);  // largest first
  EXPECT_EQ(list[0]["name"].get<std::string>().size(), 64u);
  EXPECT_EQ(list[0]["src"].get<std::string>().size(), 80u);

  for (const json& bad :
       {json(), json("why"), json{{"nodes", {{0, 0, 0, 0}}}, {"funcs", {{"a", "", 1, false}}}},
        json{{"nodes", {{0, 0, 0, 0}, {0, 0, 5, 1}}}, {"funcs", json::array()}},
        json{{"nodes", {{0, 0, 0, 0}, {5, 9, 5, 1}, "x"}}, {"funcs", {{"a", "", 1, false}}}}})
    EXPECT_TRUE(SnapStats::functions(bad).empty()) << bad.dump();
  // A node that names a parent after itself hangs from the root instead of running off the list.
  const json odd = {{"nodes", {{0, 0, 0, 0}, {7, 0, 300, 1}}}, {"funcs", {{"a", "s", 1, false}}}};
  ASSERT_EQ(SnapStats::functions(odd).size(), 1u);
  EXPECT_DOUBLE_EQ(SnapStats::functions(odd)[0]["total_ms"], 0.3);
}

}  // namespace
}  // namespace kiv
