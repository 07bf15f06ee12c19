// Voice chat in real sessions with kiv-testserver over loopback: the server's speaking bot is
// heard at its head, and two clients hear each other through the server's relay. What is heard
// is read from the null device's mix and from the speakers' own streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/bubbles.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/voice_player.h"
#include "ent.h"
#include "main_node.h"
#include "platform/audio.h"
#include "platform/loop.h"
#include "scene/avatar.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

constexpr int BOT = 900;  // the test server's speaking bot

// Power of one frequency in the left channel of interleaved stereo (Goertzel), normalised by
// the length so that a full-scale tone gives about 0.25.
double goertzel(const std::vector<float>& stereo, double hz) {
  const std::size_t n = stereo.size() / 2;
  if (n == 0) return 0;
  double k = 2 * std::cos(2 * std::numbers::pi * hz / Mixer::RATE), s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = stereo[2 * i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (double(n) * double(n));
}

float loudest(const std::vector<float>& samples) {
  float peak = 0;
  for (float x : samples) peak = std::max(peak, std::abs(x));
  return peak;
}

std::vector<float> tone_frames(double hz, std::size_t frames) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    out[2 * i] = out[2 * i + 1] = 0.3f * float(std::sin(2 * std::numbers::pi * hz * double(i) / Mixer::RATE));
  return out;
}

class VoiceE2e : public JoinedClient {
 protected:
  void TearDown() override {
    Audio::set_null_input({});
    JoinedClient::TearDown();
  }
  // Frames `tree` and, when given, a second client's tree until `done`.
  bool both_until(SceneTree* other, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto last = std::chrono::steady_clock::now();
    auto deadline = last + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Loop::wait(std::chrono::milliseconds(4));
      auto now = std::chrono::steady_clock::now();
      double dt = std::chrono::duration<double>(now - last).count();
      tree.frame(dt);
      if (other) other->frame(dt);
      last = now;
    }
    return true;
  }
  static std::size_t got(Voice& v, int id) {
    auto lines = v.lines();
    auto key = std::to_string(id);
    return lines.contains(key) ? lines[key][0].get<std::size_t>() : 0;
  }
};

TEST_F(VoiceE2e, TheServersBotIsHeardAtItsHeadUntilItIsMuted) {
  TestServer server({"--voice-bot"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--voice", "on"}, "Vera");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->voice && m->voice->running(); }, 15s));
  Voice& v = *m->voice;
  // The bot's character arrives; its speaker is made at its head and plays the tone.
  ASSERT_TRUE(frames_until([&] { return v.players().count(BOT) && got(v, BOT) > 48000 / 2; }, 10s));
  // The bot talks in bursts: listen while it talks.
  ASSERT_TRUE(frames_until([&] { return v.level(BOT) > 0.05 && got(v, BOT) > 48000; }, 10s));
  VoicePlayer* p = v.players().at(BOT);
  Avatar* body = nullptr;
  for (auto& [id, e] : m->ents)
    if (e->ctl == BOT && e->node) body = e->node;
  ASSERT_TRUE(body);
  Vec3 head = body->limbs.at("Head")->global_transform().origin;
  EXPECT_LT((p->position() - head).length(), 0.01f);
  EXPECT_GT(p->db(), -20.0);  // near the camera: close to full gain
  EXPECT_GT(v.level(BOT), 0.05);
  // The speaking bot's level reaches its bubble's voice ring.
  ASSERT_TRUE(m->ui && m->ui->bubbles);
  EXPECT_TRUE(m->ui->bubbles->voices.contains(BOT));
  auto heard = Audio::recent(24000);
  EXPECT_GT(loudest(heard), 0.05f);
  EXPECT_GT(goertzel(heard, 440), 20 * goertzel(heard, 660));
  // Muting the bot: the server stops relaying it, and the mix falls silent.
  v.mute_player(BOT, true);
  ASSERT_TRUE(frames_until([&] { return v.level(BOT) == 0; }, 3s));
  frames_for(600ms);
  EXPECT_LT(loudest(Audio::recent(9600)), 0.001f);
  // The own microphone stayed muted all along: the server had only the two "voice" messages
  // (voice on, the bot muted) and no frame from this client.
  auto lines = server.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "recv voice"), 2);
}

TEST_F(VoiceE2e, TwoClientsHearEachOtherThroughTheRelay) {
  TestServer server;
  ASSERT_TRUE(server.started());
  // The first client speaks through the null device's microphone, the second from a stand-in
  // source: both are the worker's real capture paths.
  // The source outlives this body until TearDown removes it, so it owns its position.
  Audio::set_null_input([at = std::size_t(0)](float* mono, std::size_t n) mutable {
    for (std::size_t i = 0; i < n; ++i, ++at)
      mono[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(at) / Mixer::RATE));
  });
  Main* a = start(server, {"--voice", "on"}, "Ann");
  SceneTree other;
  other.set_scene([url = server.url()] {
    return std::make_unique<Main>(std::vector<std::string>{"--server", url, "--auto", "--name", "Bo", "--voice", "on"});
  });
  Main* b = static_cast<Main*>(other.scene());
  ASSERT_TRUE(both_until(&other, [&] { return a->hello && b->hello && a->voice->running() && b->voice->running(); }, 20s));
  Voice &va = *a->voice, &vb = *b->voice;
  b->voice->use_source(tone_frames(660, 48000));
  va.set_muted(false);
  vb.set_muted(false);
  ASSERT_FALSE(va.muted);
  ASSERT_FALSE(vb.muted);
  const int ia = a->you, ib = b->you;
  ASSERT_TRUE(both_until(
      &other, [&] { return got(vb, ia) > 48000 / 2 && got(va, ib) > 48000 / 2; }, 15s));
  EXPECT_TRUE(server.wait_line("recv voice"));
  // Levels and the mix are read as they come: a slow (sanitizer) build may play a short gap.
  EXPECT_TRUE(both_until(&other, [&] { return va.level(ib) > 0.05 && vb.level(ia) > 0.05; }, 5s))
      << va.level(ib) << " " << vb.level(ia);
  // Both tones are in the mix: each client plays the other's.
  std::vector<float> heard;
  EXPECT_TRUE(both_until(
      &other,
      [&] {
        heard = Audio::recent(24000);
        return goertzel(heard, 440) > 1e-4 && goertzel(heard, 660) > 1e-4;
      },
      5s))
      << goertzel(heard, 440) << " " << goertzel(heard, 660);
  // Muting the first microphone silences it for the second client.
  va.set_muted(true);
  ASSERT_TRUE(both_until(&other, [&] { return vb.level(ia) == 0; }, 3s));
  std::size_t before = got(vb, ia);
  both_until(&other, [] { return false; }, 500ms);
  EXPECT_EQ(got(vb, ia), before);
  EXPECT_EQ(vb.level(ia), 0);
  EXPECT_TRUE(both_until(&other, [&] { return va.level(ib) > 0.05; }, 3s));  // the second still speaks
}

}  // namespace
}  // namespace kiv
