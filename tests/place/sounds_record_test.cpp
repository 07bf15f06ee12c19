// Recording the "World" bus for the place sounds' diagnostics: the answer describes exactly what
// the bus mixed while it waited, the file holds the same samples, and names that are not plain
// file names, bad lengths and over-long recordings are refused or capped before anything runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "dev/recording.h"
#include "place/sounds.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/sound_decoder.h"

namespace kiv {
namespace {

using json = nlohmann::json;

std::shared_ptr<Sound> sine(float amplitude) {
  auto s = std::make_shared<Sound>();
  s->rate = Mixer::RATE;
  s->channels = 1;
  s->samples.resize(std::size_t(Mixer::RATE));
  for (std::size_t i = 0; i < s->samples.size(); ++i)
    s->samples[i] =
        std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * double(i) / Mixer::RATE)));
  return s;
}

class SoundsRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer.add_bus("World");
    s.mixer = &mixer;
    // The wait mixes the time it stands for, as the audio thread would meanwhile.
    s.wait = [this](double seconds) -> Task<void> {
      waited.push_back(seconds);
      std::vector<float> out(std::size_t(mixed_per_wait) * 2);
      mixer.mix(out.data(), mixed_per_wait);
      co_return;
    };
  }
  void TearDown() override { Loop::clear(); }

  json record(double seconds, std::string file) {
    std::optional<json> got;
    spawn([](Sounds& s, double seconds, std::string file, std::optional<json>& got) -> Task<void> {
      got = co_await s.record(seconds, std::move(file));
    }(s, seconds, std::move(file), got));
    EXPECT_TRUE(got.has_value());
    return got.value_or(json());
  }

  Mixer mixer;
  Sounds s;
  int mixed_per_wait = 4800;
  std::vector<double> waited;
};

TEST_F(SoundsRecord, AnswersWhatTheWorldBusMixedAndWritesTheSameSamples) {
  mixer.play(sine(0.5f), {.bus = "World", .loop = true});
  mixer.play(sine(0.5f), {.bus = "Master", .loop = true});  // beside World, not recorded
  const json got = record(0.1, "world.raw");
  EXPECT_EQ(waited, std::vector<double>{0.1});
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["frames"], 4800);
  EXPECT_EQ(got["rate"], Mixer::RATE);
  EXPECT_NEAR(got["peak"][0].get<double>(), 0.5, 0.002);
  EXPECT_NEAR(got["rms"][1].get<double>(), 0.5 / std::sqrt(2.0), 0.002);

  auto bytes = Files::read(Files::user_dir() / Sounds::RECORD_DIR / "world.raw");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 4800u * 2 * sizeof(float));
  std::vector<float> lr(4800 * 2);
  std::memcpy(lr.data(), bytes->data(), bytes->size());
  EXPECT_NEAR(lr[2 * 100], 0.5 * std::sin(2 * std::numbers::pi * 440 * 100 / Mixer::RATE), 2e-4);

  // The tap is gone afterwards: a second recording starts from nothing.
  const json again = record(0.05, "");
  EXPECT_EQ(again["frames"], 4800);  // what this wait mixed, nothing held over
}

TEST_F(SoundsRecord, RefusesNamesThatAreNotPlainFileNamesAndBadLengths) {
  for (const char* name : {"../escape.raw", "sub/dir.raw", "/etc/passwd", ".hidden", "a\\b", "x..y", "bad\nname"}) {
    const json got = record(0.1, name);
    EXPECT_TRUE(got.contains("error")) << name;
    EXPECT_FALSE(got.contains("frames")) << name;
  }
  EXPECT_TRUE(record(0.1, std::string(200, 'a'))["error"].is_string());
  EXPECT_TRUE(record(NAN, "")["error"].is_string());
  EXPECT_TRUE(record(-1, "")["error"].is_string());
  EXPECT_TRUE(waited.empty());  // nothing was recorded for any of them
  EXPECT_FALSE(Files::exists(Files::user_dir() / "escape.raw"));
}

TEST_F(SoundsRecord, LengthIsCappedAndTheTapHoldsOnlyItsRoom) {
  mixer.play(sine(0.25f), {.bus = "World", .loop = true});
  // Asked for far more than the cap, it waits the cap; a wait that mixed more than the room
  // (the length and one second) answers only that room.
  mixed_per_wait = Mixer::RATE * 2;
  const json got = record(1e9, "");
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(waited[0], recording::MOST_SECONDS);
  EXPECT_EQ(got["frames"], Mixer::RATE * 2);

  waited.clear();
  const json short_one = record(0.5, "");
  EXPECT_EQ(short_one["frames"], std::size_t(Mixer::RATE * 1.5));
}

TEST(RecordingNames, PlainNamesOnly) {
  EXPECT_EQ(recording::refuse_name("take-1.raw"), "");
  EXPECT_EQ(recording::refuse_name("Voice 2"), "");
  for (const char* bad : {"", ".", "..", "../a", "a/b", "a\\b", ".a", "c:x", "a..b", "\x01"})
    EXPECT_NE(recording::refuse_name(bad), "") << bad;
}

}  // namespace
}  // namespace kiv
