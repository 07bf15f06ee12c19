// The mixer's changing bus graph and player controls: buses re-pointed and removed while players
// keep their bus by name, sends that would not run earlier refused, the bus cap, start positions,
// pause and pitch, and the time-based effects shaping the signal without ever going non-finite.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "audio_sine.h"
#include "platform/mixer.h"

namespace kiv {
namespace {

using audio_test::run;
using audio_test::sine;

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) {
    EXPECT_TRUE(std::isfinite(x));
    p = std::max(p, std::abs(x));
  }
  return p;
}

TEST(MixerBuses, RemovedBusesHandTheirPlayersToTheFallbackAndBackByName) {
  Mixer m;
  int world = m.add_bus("World");
  int fx = m.add_bus("Fx1", "World");
  m.set_bus_volume_db(world, -6.0206f);
  m.play(sine(0.5f), {.bus = "Fx1", .loop = true, .fallback = "World"});
  m.set_bus_volume_db(fx, -6.0206f);
  EXPECT_NEAR(peak(run(m, 2400)), 0.125f, 0.01f);  // through both
  m.remove_bus(fx);
  EXPECT_EQ(m.bus_index("Fx1"), -1);
  EXPECT_NEAR(peak(run(m, 2400)), 0.25f, 0.01f);  // through World only
  m.add_bus("Fx1", "World");                      // back, at full volume
  EXPECT_NEAR(peak(run(m, 2400)), 0.25f, 0.01f);
  m.remove_bus(0);  // Master stays
  EXPECT_EQ(m.bus_name(0), "Master");
}

TEST(MixerBuses, SendsOnlyRunTowardTheMasterAndTheCountIsCapped) {
  Mixer m;
  int a = m.add_bus("A");
  int b = m.add_bus("B", "A");
  EXPECT_EQ(m.bus_send(b), a);
  EXPECT_FALSE(m.set_bus_send(a, "B"));  // later in the list: refused
  EXPECT_FALSE(m.set_bus_send(a, "A"));  // itself
  EXPECT_EQ(m.bus_send(a), 0);
  EXPECT_TRUE(m.set_bus_send(b, "Master"));
  // Removing A moves B down and keeps what it sends into.
  m.set_bus_send(b, "A");
  m.remove_bus(a);
  EXPECT_EQ(m.bus_index("B"), 1);
  EXPECT_EQ(m.bus_send(1), 0);
  while (m.bus_count() < Mixer::MOST_BUSES) m.add_bus("bus" + std::to_string(m.bus_count()));
  EXPECT_EQ(m.add_bus("one too many"), -1);
}

TEST(MixerBuses, StartPausePitchAndTheirBadValues) {
  Mixer m;
  // Half a second into a one-second sound, it ends after the other half.
  int id = m.play(sine(), {.start = 0.5f});
  run(m, 23000);
  EXPECT_FALSE(m.ended(id));
  run(m, 2000);
  EXPECT_TRUE(m.ended(id));
  // Paused, it plays nothing and keeps its place; double pitch ends in half the time.
  id = m.play(sine(), {.pitch = 2});
  m.set_paused(id, true);
  EXPECT_EQ(peak(run(m, 48000)), 0.0f);
  m.set_paused(id, false);
  run(m, 23000);
  EXPECT_FALSE(m.ended(id));
  run(m, 2000);
  EXPECT_TRUE(m.ended(id));
  id = m.play(sine(), {.pitch = NAN, .start = NAN});
  m.set_pitch(id, -3);
  m.set_volume_db(id, NAN);
  EXPECT_GT(peak(run(m, 2400)), 0.4f);
}

TEST(MixerBuses, TimeEffectsShapeTheSignalAndRetuneInPlace) {
  struct Case {
    AudioEffect fx;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{.kind = AudioEffect::Kind::delay, .dry = 0, .delay_ms = 100, .feedback = 0.98f}, "delay"},
      {{.kind = AudioEffect::Kind::distortion, .gain_db = 0, .drive = 1}, "distortion"},
      {{.kind = AudioEffect::Kind::chorus, .wet = 1, .dry = 0, .depth_ms = 20, .rate_hz = 20}, "chorus"},
      {{.kind = AudioEffect::Kind::pitch_shift, .pitch = 2}, "pitch shift"},
  };
  std::vector<float> clean;
  {
    Mixer m;
    m.play(sine(0.25f, 300), {.loop = true});
    clean = run(m, 9600);
  }
  for (const Case& c : cases) {
    Mixer m;
    int bus = m.add_bus("Fx");
    m.add_bus_effect(bus, c.fx);
    m.play(sine(0.25f, 300), {.bus = "Fx", .loop = true});
    std::vector<float> out = run(m, 9600);
    double diff = 0;
    for (std::size_t i = 4800; i < out.size(); ++i) diff += std::abs(out[i] - clean[i]);
    EXPECT_GT(diff / 4800, 0.01) << c.what << " left the signal as it was";
    EXPECT_LT(peak(out), 1.01f) << c.what;
    // New parameters on the running effect, and a broken one, keep it finite.
    AudioEffect retuned = c.fx;
    retuned.delay_ms = NAN, retuned.drive = NAN, retuned.depth_ms = NAN, retuned.pitch = NAN;
    m.set_bus_effect(bus, 0, retuned);
    peak(run(m, 9600));
  }
  // The delay's feedback alone rings on after the sound ends.
  Mixer m;
  int bus = m.add_bus("Fx");
  m.add_bus_effect(bus, cases[0].fx);
  m.play(sine(0.5f, 300, 0.05), {.bus = "Fx"});
  run(m, 48000);
  EXPECT_GT(peak(run(m, 4800)), 0.05f);
  m.clear_bus_effects(bus);
  EXPECT_EQ(m.bus_effect_count(bus), 0);
  EXPECT_EQ(peak(run(m, 4800)), 0.0f);
}

}  // namespace
}  // namespace kiv
