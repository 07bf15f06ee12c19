// The test server's walker of the own character: input records move it relative to the camera,
// buildings block it as boxes (it slides along them), jumps come back to the ground, and broken
// input moves nothing.
#include "../../tools/testserver/walker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace kiv::testserver {
namespace {

TEST(Walker, WalksRunsJumpsAndStopsAtWalls) {
  const std::vector<std::array<float, 6>> wall{{-10, 0, -20, 10, 30, -15}};  // ahead, across the way
  Walker w;
  w.solids = &wall;
  w.input({{"f", 1}, {"s", 0}, {"yaw", 0}});
  w.step(0.25);
  EXPECT_NEAR(w.z, -4, 1e-9) << "forward is −z at yaw 0, 16 per second";
  w.step(5);  // a long stall moves it at most a quarter second's way
  EXPECT_NEAR(w.z, -8, 1e-9);
  EXPECT_EQ(w.state()[15], 1);
  for (int i = 0; i < 20; ++i) w.step(0.1);
  EXPECT_GE(w.z, -14.0) << "the wall stops it";
  EXPECT_EQ(w.vz, 0);
  // Sliding: forward and right together still moves it right along the wall.
  w.input({{"f", 1}, {"s", 1}, {"yaw", 0}, {"run", true}});
  const double x0 = w.x;
  w.step(0.1);
  EXPECT_GT(w.x, x0 + 1);
  // Turned half round, forward is +z.
  w.input({{"f", 1}, {"yaw", M_PI}});
  const double z0 = w.z;
  w.step(0.1);
  EXPECT_GT(w.z, z0 + 1);
  // A jump leaves the ground and lands again.
  w.input({{"jump", true}});
  w.step(0.05);
  EXPECT_GT(w.y, Walker::GROUND);
  EXPECT_EQ(w.state()[15], 0);
  w.input({{"jump", false}});
  for (int i = 0; i < 40; ++i) w.step(0.05);
  EXPECT_EQ(w.y, Walker::GROUND);
  EXPECT_EQ(w.state()[15], 1);
}

TEST(Walker, BrokenInputMovesNothing) {
  Walker w;
  w.input(nlohmann::json::array({1, 2}));
  w.input({{"f", "fast"}, {"s", nullptr}, {"yaw", 1e400}});
  w.step(1);
  w.step(std::nan(""));
  w.step(-1);
  for (double v : w.state()) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.z, 0);
}

// The binary uplink's input frame walks the same way as the JSON record; other frames are refused.
TEST(Walker, BinaryInputFramesWalkAndBadFramesAreRefused) {
  auto frame = [](std::uint8_t flags, float f, float s, double yaw) {
    std::string b(16, '\0');
    b[0] = char(73);
    b[1] = 1;
    b[2] = char(flags);
    std::memcpy(&b[4], &f, 4);  // the test machine is little-endian, like the wire
    std::memcpy(&b[8], &s, 4);
    const auto y = std::int16_t(std::lround(yaw * 10000));
    std::memcpy(&b[12], &y, 2);
    return b;
  };
  Walker w;
  ASSERT_TRUE(w.input_frame(frame(2, 1, 0, 0)));
  EXPECT_TRUE(w.run);
  w.step(0.25);
  EXPECT_NEAR(w.z, -6, 1e-9) << "running forward at yaw 0";
  ASSERT_TRUE(w.input_frame(frame(0, 1, 0, 3.1416)));
  const double z0 = w.z;
  w.step(0.25);
  EXPECT_NEAR(w.z, z0 + 4, 1e-3) << "turned half round, forward is +z";
  ASSERT_TRUE(w.input_frame(frame(1, 0, 0, 0)));
  w.step(0.05);
  EXPECT_GT(w.y, Walker::GROUND) << "bit 0 jumps";
  // NaN and out-of-range pedals count as zero or clamp.
  ASSERT_TRUE(w.input_frame(frame(0, std::nanf(""), 7, 0)));
  EXPECT_EQ(w.f, 0);
  EXPECT_EQ(w.s, 1);
  Walker v;
  std::string wrong = frame(0, 1, 0, 0);
  wrong[1] = 2;
  EXPECT_FALSE(v.input_frame(wrong));
  EXPECT_FALSE(v.input_frame(frame(0, 1, 0, 0).substr(0, 15)));
  EXPECT_FALSE(v.input_frame(std::string(16, 'S')));
  EXPECT_EQ(v.f, 0);
}

}  // namespace
}  // namespace kiv::testserver
