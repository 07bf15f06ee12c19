// Capture taps on mixer buses: what a bus mixed (after its effects, before its volume) reaches the
// tap frame for frame, a full ring counts what it could not keep, and taps leave with their bus.
#include "platform/audio_tap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio_sine.h"
#include "platform/mixer.h"

namespace kiv {
namespace {

using audio_test::run;
using audio_test::sine;

std::vector<float> take_all(AudioTap& tap) {
  std::vector<float> got(tap.queued() * 2);
  got.resize(tap.take(got.data(), got.size() / 2) * 2);
  return got;
}

TEST(AudioTap, TakesWhatTheBusMixedAfterItsEffectsBeforeItsVolume) {
  Mixer m;
  const int world = m.add_bus("World");
  m.add_bus("Other");
  m.play(sine(0.5f), {.bus = "World", .loop = true});
  m.play(sine(0.3f, 1000), {.bus = "Other", .loop = true});  // not on the tapped bus
  auto tap = std::make_shared<AudioTap>(4800);
  ASSERT_TRUE(m.add_tap(world, tap));
  // Muted, the bus's own output is silent; the tap still hears what it mixed.
  m.set_bus_mute(world, true);
  const auto out = run(m, 1500);  // three blocks, the last one short
  auto got = take_all(*tap);
  ASSERT_EQ(got.size(), out.size());
  for (std::size_t i = 0; i < got.size(); i += 2) {
    const float want = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(i / 2) / Mixer::RATE));
    ASSERT_NEAR(got[i], want, 2e-4f) << i / 2;
    ASSERT_FLOAT_EQ(got[i], got[i + 1]);
  }
  EXPECT_EQ(tap->kept(), 1500u);
  EXPECT_EQ(tap->lost(), 0u);

  // An effect on the bus shapes what the tap takes: heavy distortion flattens the peaks.
  m.set_bus_mute(world, false);
  AudioEffect drive;
  drive.kind = AudioEffect::Kind::distortion;
  drive.drive = 1;
  drive.gain_db = -20;
  m.add_bus_effect(world, drive);
  run(m, 960);
  got = take_all(*tap);
  ASSERT_EQ(got.size(), 960u * 2);
  float most = 0;
  for (float x : got) most = std::max(most, std::abs(x));
  EXPECT_LT(most, 0.3f);
}

TEST(AudioTap, FullRingCountsLostFramesAndRemovedTapsHearNothing) {
  Mixer m;
  const int world = m.add_bus("World");
  m.play(sine(), {.bus = "World", .loop = true});
  auto tap = std::make_shared<AudioTap>(1000);
  ASSERT_TRUE(m.add_tap(world, tap));
  run(m, 1500);
  EXPECT_EQ(tap->queued(), 1000u);
  EXPECT_EQ(tap->lost(), 500u);
  m.remove_tap(tap);
  take_all(*tap);
  run(m, 512);
  EXPECT_EQ(tap->queued(), 0u);
  EXPECT_EQ(tap->kept(), 1000u);

  // A tap whose bus is removed goes with it; the next bus in its place is not tapped.
  auto second = std::make_shared<AudioTap>(4800);
  ASSERT_TRUE(m.add_tap(world, second));
  m.remove_bus(world);
  m.add_bus("World");
  run(m, 512);
  EXPECT_EQ(second->queued(), 0u);
}

TEST(AudioTap, RefusesUnknownBusesTheSameTapTwiceAndTooManyTaps) {
  Mixer m;
  const int world = m.add_bus("World");
  auto tap = std::make_shared<AudioTap>(100);
  EXPECT_FALSE(m.add_tap(-1, tap));
  EXPECT_FALSE(m.add_tap(7, tap));
  EXPECT_FALSE(m.add_tap(world, nullptr));
  ASSERT_TRUE(m.add_tap(world, tap));
  EXPECT_FALSE(m.add_tap(0, tap));  // one bus per tap
  std::vector<std::shared_ptr<AudioTap>> more;
  for (std::size_t i = 1; i < Mixer::MOST_TAPS; ++i) {
    more.push_back(std::make_shared<AudioTap>(100));
    EXPECT_TRUE(m.add_tap(world, more.back()));
  }
  EXPECT_FALSE(m.add_tap(world, std::make_shared<AudioTap>(100)));
  m.remove_tap(tap);  // room again
  EXPECT_TRUE(m.add_tap(world, std::make_shared<AudioTap>(100)));
}

}  // namespace
}  // namespace kiv
