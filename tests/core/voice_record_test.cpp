// The voice automation hook's recording of the "Voice" bus: what the bus mixed while it ran
// lands in the file (with the rate, the lost count and the output's description), and names that
// would leave the voice folder, bad lengths and a second recording at once are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "core/voice.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/mixer.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using json = nlohmann::json;

Task<void> step_into(Voice& v, json s, std::optional<json>& got) { got = co_await v.step(std::move(s)); }

json run_step(SceneTree& tree, Voice& v, json s, double frame_s = 0, int mixes = 0) {
  std::optional<json> got;
  spawn(step_into(v, s, got), &v);
  // The audio thread's part, done here between frames: nothing else mixes the unopened mixer.
  std::vector<float> out(2 * 2400);
  for (int i = 0; i < mixes && !got; ++i) {
    Audio::mixer().mix(out.data(), 2400);
    tree.frame(frame_s);
  }
  for (int i = 0; i < 5 && !got; ++i) tree.frame(0.2);
  EXPECT_TRUE(got.has_value()) << s.dump();
  return got.value_or(json());
}

TEST(VoiceRecord, RecordsWhatTheVoiceBusMixedIntoTheVoiceFolder) {
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  v->setup(nullptr);
  ASSERT_GE(Audio::mixer().bus_index(Voice::BUS), 1);
  // A speaker's stream on the bus, holding a known tone.
  auto stream = std::make_shared<AudioStream>(48000);
  std::vector<float> tone(2 * 24000);
  for (std::size_t f = 0; f < tone.size() / 2; ++f)
    tone[2 * f] = tone[2 * f + 1] = 0.25f * float(std::sin(2 * std::numbers::pi * 440 * double(f) / Mixer::RATE));
  stream->push(tone.data(), tone.size() / 2);
  const int player = Audio::mixer().play_stream(stream, Voice::BUS);

  // 0.1 s asked; four mixes of 2400 frames go by during it, more than the recording keeps.
  const json got = run_step(tree, *v, {"rec", "take.raw", 0.1}, 0.03, 8);
  Audio::mixer().stop(player);
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["rate"], Mixer::RATE);
  EXPECT_EQ(got["frames"], 4800);  // capped at the length asked
  EXPECT_EQ(got["lost"], 0);
  EXPECT_EQ(got["driver"], "null");
  EXPECT_GT(got["t0"].get<double>(), 1.7e9);  // a wall-clock time
  auto bytes = Files::read(Files::user_dir() / Voice::HOOK_DIR / "take.raw");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 4800u * 2 * sizeof(float));
  std::vector<float> lr(4800 * 2);
  std::memcpy(lr.data(), bytes->data(), bytes->size());
  double peak = 0;
  for (float x : lr) peak = std::max(peak, double(std::abs(x)));
  EXPECT_NEAR(peak, 0.25, 0.01);
  EXPECT_NEAR(lr[2 * 10], tone[2 * 10], 1e-5);  // the first recorded frame is the first mixed
}

TEST(VoiceRecord, RefusesPathsBadLengthsAndASecondRecordingAtOnce) {
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  v->setup(nullptr);
  for (const json& s : {json{"rec", "../out.raw", 1}, json{"rec", "sub/out.raw", 1}, json{"rec", ".out", 1},
                        json{"rec", "", 1}, json{"rec", 5, 1}, json{"rec", "ok.raw", "long"},
                        json{"rec", "ok.raw", -2}})
    EXPECT_TRUE(run_step(tree, *v, s)["error"].is_string()) << s.dump();
  EXPECT_FALSE(Files::exists(Files::user_dir() / "out.raw"));

  std::optional<json> first;
  spawn(step_into(*v, json::array({"rec", "a.raw", 0.2}), first), v);
  EXPECT_EQ(run_step(tree, *v, {"rec", "b.raw", 0.1})["error"], "a recording is already running");
  for (int i = 0; i < 5 && !first; ++i) tree.frame(0.2);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->contains("error")) << first->dump();
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(VoiceHook, DeviceStepChoosesTheDevice) {
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  v->setup(nullptr);
  v->keep = false;
  const json got = run_step(tree, *v, {"device", "No such microphone"});
  EXPECT_EQ(v->device, "Default");
  EXPECT_TRUE(got.is_object());
}

}  // namespace
}  // namespace kiv
