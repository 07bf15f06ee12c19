#include "uplink.h"

#include <gtest/gtest.h>

#include "bytes.h"
#include "format.h"

namespace kiv {
namespace {

nlohmann::json input(double f = 0, double yaw = 0) {
  return {{"f", f},     {"s", -0.25},     {"jump", true},  {"run", false}, {"st", 2},
          {"yaw", yaw}, {"pitch", -0.32}, {"brake", true}, {"lock", true}, {"w", 0}};
}

nlohmann::json inp(const nlohmann::json& record) { return {{"t", "inp"}, {"i", record}}; }

TEST(UplinkFrames, InputLayout) {
  auto f = Uplink::input(input(2, 3.1416));
  ASSERT_TRUE(f);
  const std::uint8_t* p = f->data();
  EXPECT_EQ(p[0], Format::INPUT);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2], 0b0010'1101);  // jump, brake, lock; stance 2 in the high bits
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(Bytes::f32(p + 4), 1.0f);  // f of 2 goes up clamped
  EXPECT_EQ(Bytes::f32(p + 8), -0.25f);
  EXPECT_EQ(std::int16_t(Bytes::u16(p + 12)), 31416);
  EXPECT_EQ(std::int16_t(Bytes::u16(p + 14)), -3200);

  EXPECT_FALSE(Uplink::input(input(0, 3.2768)));
  EXPECT_TRUE(Uplink::input(input(0, -3.2767)));
  auto wide = input();
  wide["w"] = 256;
  EXPECT_FALSE(Uplink::input(wide));
}

TEST(UplinkFrames, StateLayout) {
  nlohmann::json zeros = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) zeros.push_back(0.0);
  auto st = [](std::int64_t id, std::int64_t ver, nlohmann::json values) {
    return nlohmann::json{{"t", "st"}, {"ts", 1234.5}, {"e", {{id, ver, values}}}};
  };
  auto empty = Uplink::state(st(9, 3, zeros));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 22u);  // all zero: the header and mask 0 only
  EXPECT_EQ(Bytes::u32(empty->data() + 2), 9u);
  EXPECT_EQ(Bytes::u32(empty->data() + 6), 3u);
  EXPECT_EQ(Bytes::f64(empty->data() + 10), 1234.5);
  EXPECT_EQ(Bytes::u32(empty->data() + 18), 0u);

  nlohmann::json some = zeros;
  some[1] = 2.5;
  some[16] = -1.0;
  auto f = Uplink::state(st(9, 3, some));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 22u + 16u);
  EXPECT_EQ(Bytes::u32(f->data() + 18), (1u << 1) | (1u << 16));
  EXPECT_EQ(Bytes::f64(f->data() + 22), 2.5);
  EXPECT_EQ(Bytes::f64(f->data() + 30), -1.0);

  EXPECT_FALSE(Uplink::state(st(9, 0, zeros)));  // version 0 goes as JSON
  EXPECT_FALSE(Uplink::state(st(4294967296LL, 1, zeros)));
  nlohmann::json sixteen = zeros;
  sixteen.erase(0);
  EXPECT_FALSE(Uplink::state(st(9, 1, sixteen)));
}

TEST(UplinkSend, UnchangedInputWaitsFiveHundredMilliseconds) {
  Uplink u;
  int frames = 0;
  bool open = true;
  Uplink::Out out = [&](std::span<const std::uint8_t> f) {
    EXPECT_EQ(f.size(), Format::INPUT_SIZE);
    ++frames;
    return open;
  };
  // Holding W for two seconds at 60 ticks a second: one frame, then one every 500 ms.
  for (int tick = 0; tick <= 120; ++tick) u.send(out, inp(input(1)), 1000 + tick * 1000 / 60);
  EXPECT_EQ(frames, 5);
  // Releasing W goes up at once.
  EXPECT_EQ(u.send(out, inp(input(0)), 3010), 16);
  EXPECT_EQ(frames, 6);
  // A record that cannot be encoded goes as JSON and is not held back afterwards.
  EXPECT_EQ(u.send(out, inp(input(0, 3.2768)), 3020), -1);
  EXPECT_EQ(u.send(out, inp(input(0)), 3030), 16);
  // A refused frame counts as not sent, and the record is not remembered as sent.
  open = false;
  EXPECT_EQ(u.send(out, inp(input(1)), 3040), 0);
  open = true;
  EXPECT_EQ(u.send(out, inp(input(1)), 3050), 16);
}

}  // namespace
}  // namespace kiv
