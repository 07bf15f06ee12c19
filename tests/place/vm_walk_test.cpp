// Script walking on a host alone: placements numbered, stale and malformed walk states refused,
// Humanoid states as character states, the 1.5 s window, and seated poses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "place/game_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;

struct Walking : ::testing::Test {
  GameVm host;
  double now_ms = 1000;
  bool free = true;
  void SetUp() override {
    host.on = true;
    host.clock_us = [this] { return now_ms * 1000; };
    host.walker = [this]() -> std::optional<GameVm::Walker> {
      if (!free) return std::nullopt;
      return GameVm::Walker{4, 9};
    };
  }
  static json cf(double x) { return json::array({x, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
  bool walk(json args) { return host.walk(args); }
};

TEST_F(Walking, StatesAnswerTheLatestPlacement) {
  EntityState placed;
  for (int i = 0; i < 3; ++i) host.put(placed, true);
  EXPECT_EQ(host.news.back(), json::array({"put", 0.0, 0.0, 0.0, 0.0, true, 3}));
  EXPECT_TRUE(walk({cf(1), {0, 0, 0}, "Running", 3}));
  host.put(placed, false);
  EXPECT_FALSE(walk({cf(2), {0, 0, 0}, "Running", 3}));  // worked out before placement 4
  EXPECT_EQ(host.walked.v[0], 1);
  EXPECT_TRUE(walk({cf(5), {1, 0, 0}, "Running", 4}));
  EXPECT_TRUE(walk({cf(6), {1, 0, 0}, "Running"}));  // no number: the latest placement
  EXPECT_EQ(host.walked_put, 4);
  EXPECT_EQ(host.walked.v[0], 6);
  EXPECT_EQ(host.walked.v[7], 1);
  // A seated or missing own character takes no walk states.
  free = false;
  EXPECT_FALSE(walk({cf(7), {0, 0, 0}, "Running"}));
  EXPECT_EQ(host.walked.v[0], 6);
}

TEST_F(Walking, HumanoidStatesAndTheWindow) {
  const std::pair<const char*, int> states[] = {{"Running", 1}, {"Landed", 1}, {"Swimming", 2},
                                                {"Climbing", 3}, {"Seated", 4},  {"Dancing", 0}};
  for (auto& [name, value] : states) {
    ASSERT_TRUE(walk({cf(0), {0, 0, 0}, name}));
    EXPECT_EQ(host.walked.v[15], value) << name;
  }
  // Turned a quarter to the left about y: yaw +pi/2, and a unit quaternion.
  ASSERT_TRUE(walk({json::array({0, 0, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0}), {0, 0, 0}, "Running"}));
  EXPECT_NEAR(host.walked.v[13], M_PI / 2, 1e-5);
  const auto& v = host.walked.v;
  EXPECT_NEAR(v[3] * v[3] + v[4] * v[4] + v[5] * v[5] + v[6] * v[6], 1, 1e-5);
  EXPECT_TRUE(host.walks());
  now_ms += 1499;
  EXPECT_TRUE(host.walks());
  now_ms += 2;
  EXPECT_FALSE(host.walks());
}

TEST_F(Walking, MalformedStatesAndPosesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const json bad[] = {
      json::array({json::array({0, 3, 0, 1, 0, 0}), {0, 0, 0}, "Running"}),  // short CFrame
      json::array({cf(nan), {0, 0, 0}, "Running"}),
      json::array({cf(0), {0, 0}, "Running"}),  // short velocity
      json::array({cf(0), {0, nan, 0}, "Running"}),
      json::array({cf(0), {0, 0, 0}, "Running", "x"}),
  };
  for (const json& b : bad) EXPECT_FALSE(walk(b)) << b.dump();
  EXPECT_FALSE(host.walks());
  host.act("sits", {7, cf(1)});
  host.act("sits", {8, json::array({1, 2, 3})});
  host.act("sits", {9, cf(nan)});
  EXPECT_EQ(host.sits.size(), 1u);
  EXPECT_EQ(host.sits["7"], cf(1));
}

}  // namespace
}  // namespace kiv
