/*
 * Each test builds its own mixer, starts generated sines or a pushed stream, and pulls frames out
 * by hand, so no audio device or real time is involved. Mixing is what moves playback on:
 * successive calls to run hear successive stretches of the same sound, and the frame counts are
 * chosen to stay inside a one-second sound or to pass its end. Levels are judged by the peak of
 * each channel.
 */
#include "platform/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace kiv {
namespace {

// A mono sine of one second at the mixer's rate.
std::shared_ptr<const Sound> sine(float amplitude = 0.5f, int rate = Mixer::RATE, float hz = 440) {
  auto s = std::make_shared<Sound>();
  s->rate = rate;
  s->channels = 1;
  // As many samples as the rate gives one second at any rate, so 24000 samples at 24 kHz last as
  // long as 48000 at 48 kHz.
  s->samples.resize(std::size_t(rate));
  for (int i = 0; i < rate; ++i)
    s->samples[std::size_t(i)] =
        std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
  return s;
}

struct Peaks {
  float left = 0, right = 0;
};

// Frames are interleaved, left at 2f and right at 2f + 1. Every sample is also checked to be
// finite, so each test that calls this guards against NaN and infinity.
Peaks run(Mixer& m, int frames) {
  std::vector<float> out(std::size_t(frames) * 2);
  m.mix(out.data(), frames);
  Peaks p;
  for (int f = 0; f < frames; ++f) {
    EXPECT_TRUE(std::isfinite(out[2 * f]) && std::isfinite(out[2 * f + 1]));
    p.left = std::max(p.left, std::abs(out[2 * f]));
    p.right = std::max(p.right, std::abs(out[2 * f + 1]));
  }
  return p;
}

TEST(Mixer, BusesSendIntoMasterWithVolumeAndMute) {
  Mixer m;
  int world = m.add_bus("World");
  EXPECT_EQ(m.add_bus("World"), world);  // one bus per name
  m.play(sine(0.5f), {.bus = "World"});
  Peaks full = run(m, 2400);
  EXPECT_NEAR(full.left, 0.5f, 0.01f);
  EXPECT_NEAR(full.right, 0.5f, 0.01f);
  // -6.0206 dB halves the amplitude: 0.5 becomes 0.25, and the same amount up on Master doubles it
  // back to 0.5.
  m.set_bus_volume_db(world, -6.0206f);
  EXPECT_NEAR(run(m, 2400).left, 0.25f, 0.01f);
  m.set_bus_volume_db(m.bus_index("Master"), 6.0206f);
  EXPECT_NEAR(run(m, 2400).left, 0.5f, 0.01f);
  m.set_bus_mute(m.bus_index("Master"), true);
  EXPECT_EQ(run(m, 2400).left, 0.0f);
  m.set_bus_mute(m.bus_index("Master"), false);
  m.set_bus_mute(world, true);
  EXPECT_EQ(run(m, 2400).left, 0.0f);
}

TEST(Mixer, TheMasterLimiterHoldsEveryLevelBelowFullScale) {
  Mixer m;
  // Eight equal sines started together add up in phase, to a peak of 7.2 before any gain.
  for (int i = 0; i < 8; ++i) m.play(sine(0.9f));
  m.set_bus_volume_db(0, 1e6f);  // held to +24 dB, then limited
  Peaks p = run(m, 4800);
  EXPECT_LE(p.left, 1.0f);
  EXPECT_GT(p.left, 0.8f);
}

TEST(Mixer, PositionalPlayersRollOffWithDistanceAndPanToTheirSide) {
  Mixer m;
  m.set_listener({0, 0, 0}, {1, 0, 0});
  int id = m.play(sine(0.5f), {.loop = true, .positional = true, .position = {5, 0, 0}});
  Peaks right = run(m, 2400);
  EXPECT_GT(right.right, 0.6f);
  EXPECT_LT(right.left, 0.05f);
  // The level falls as unit size over distance: 0.5 × 10 / 40 = 0.125, equal in both ears because
  // the source is on neither side.
  m.set_position(id, {0, 0, 40});  // ahead, four times the unit size away
  Peaks ahead = run(m, 2400);
  EXPECT_NEAR(ahead.left, 0.125f, 0.01f);
  EXPECT_NEAR(ahead.right, 0.125f, 0.01f);
  m.set_position(id, {0, 0, 1000});  // beyond the largest distance
  EXPECT_EQ(run(m, 2400).left, 0.0f);
  m.set_position(id, {NAN, 0, 0});  // a broken position is silence, never noise
  EXPECT_EQ(run(m, 2400).left, 0.0f);
}

TEST(Mixer, PlayersEndAndResampleAndStreamsPlayWhatIsPushed) {
  Mixer m;
  // A second at 24 kHz lasts a second at 48 kHz.
  int id = m.play(sine(0.5f, 24000));
  EXPECT_FALSE(m.ended(id));
  run(m, 47000);
  EXPECT_FALSE(m.ended(id));
  run(m, 2000);
  EXPECT_TRUE(m.ended(id));
  EXPECT_TRUE(m.ended(12345));
  EXPECT_EQ(m.play(nullptr), 0);

  auto stream = std::make_shared<AudioStream>(1000);
  std::vector<float> frames(2 * 2000, 0.25f);
  EXPECT_EQ(stream->push(frames.data(), 2000), 1000u);  // a full ring takes no more
  // The sine above has ended by now, so the output holds the stream alone and can be compared
  // exactly.
  m.play_stream(stream);
  std::vector<float> out(2 * 1500);
  m.mix(out.data(), 1500);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[2 * 999], 0.25f);
  EXPECT_FLOAT_EQ(out[2 * 1000], 0.0f);  // run dry: silence
}

TEST(Mixer, EffectsKeepTheSignalFiniteAndShapeIt) {
  Mixer m;
  int bus = m.add_bus("Fx");
  m.add_bus_effect(bus, {.kind = AudioEffect::Kind::reverb, .room = 0.9f});
  m.add_bus_effect(bus, {.kind = AudioEffect::Kind::equaliser, .bands = {{440, 12}, {-5, 3}, {1e9f, 3}}});
  m.add_bus_effect(bus, {.kind = AudioEffect::Kind::compressor, .threshold_db = -20, .ratio = 10});
  m.add_bus_effect(bus, {.kind = AudioEffect::Kind::limiter, .ceiling_db = -12}, 0);
  EXPECT_EQ(m.bus_effect_count(bus), 4);
  m.play(sine(0.9f), {.bus = "Fx"});
  Peaks p = run(m, 24000);
  EXPECT_GT(p.left, 0.01f);
  EXPECT_LT(p.left, 0.9f);  // the compressor turned it down
  // The reverb's tail goes on after the sound.
  run(m, 24000);
  // The two runs of 24000 frames used up the whole second, so what is heard here can only come
  // from the effects.
  EXPECT_GT(run(m, 480).left, 0.0f);
}

}  // namespace
}  // namespace kiv
