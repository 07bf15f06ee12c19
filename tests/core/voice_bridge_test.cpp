// The bridge transport's frames: what the worker sends up and how it reads what comes down.
#include "core/voice_bridge.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kiv {
namespace {

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> w, std::vector<float> floats = {}) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : w)
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  for (float f : floats) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
  }
  return out;
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(VoiceBridge, FramesUpHaveTheirKindAndLength) {
  std::vector<float> stereo = {0.5f, -0.5f, 0.25f, 0.0f};
  EXPECT_EQ(VoiceBridge::mic_frame(44100, stereo), words({1, 44100}, stereo));
  auto report = VoiceBridge::report({{7, 4800, 960, 1}, {9, 0, 0, 0}});
  EXPECT_EQ(report.size(), 36u);
  EXPECT_EQ(report, words({2, 7, 4800, 960, 1, 9, 0, 0, 0}));
  EXPECT_EQ(VoiceBridge::address(30000, "00ff"), "ws://127.0.0.1:30000/voice?k=00ff");
}

TEST(VoiceBridge, FramesDownAreReadByTheirFirstWord) {
  using Down = VoiceBridge::Down;
  // The own level, zero whenever its flag is.
  auto own = VoiceBridge::read(false, words({2, 1, bits(0.4f)}));
  EXPECT_EQ(own.kind, Down::own);
  EXPECT_FLOAT_EQ(own.level, 0.4f);
  EXPECT_EQ(VoiceBridge::read(false, words({2, 0, bits(0.4f)})).level, 0.0f);
  // A speaker's audio: whole stereo frames only, anything not finite as silence.
  auto sp = VoiceBridge::read(false, words({5, 12, bits(0.3f), 0}, {0.1f, 0.2f, NAN, 0.4f, 0.5f}));
  EXPECT_EQ(sp.kind, Down::speaker);
  EXPECT_EQ(sp.id, 12u);
  EXPECT_FLOAT_EQ(sp.level, 0.3f);
  EXPECT_EQ(sp.frames, (std::vector<float>{0.1f, 0.2f, 0.0f, 0.4f}));
  // Statistics are a JSON object; anything else is ignored, as are frames too short to read.
  std::string stat = R"({"mic":{"zero":4}})";
  auto st = VoiceBridge::read(true, {reinterpret_cast<const std::uint8_t*>(stat.data()), stat.size()});
  EXPECT_EQ(st.kind, Down::stats);
  EXPECT_EQ(st.stat["mic"]["zero"], 4);
  for (std::string bad : {"[1, 2]", "not json", "\"text\""})
    EXPECT_EQ(VoiceBridge::read(true, {reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}).kind,
              Down::ignored)
        << bad;
  EXPECT_EQ(VoiceBridge::read(false, words({2, 1})).kind, Down::ignored);
  EXPECT_EQ(VoiceBridge::read(false, words({5, 12, bits(0.3f)})).kind, Down::ignored);
}

}  // namespace
}  // namespace kiv
