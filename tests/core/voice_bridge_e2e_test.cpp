// The bridge transport against kiv-testserver's stand-in for the bridge's voice endpoint, over
// loopback: orders wait until the bridge is up, the microphone goes up as raw samples, audio and
// levels come back, and after the bridge drops the socket the worker reconnects and says that
// it talks before it sends any more of the microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "core/voice.h"
#include "core/voice_bridge.h"
#include "main_node.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(VoiceBridgeE2e, OrdersWaitForTheBridgeAndTalkingResumesAfterAReconnect) {
  TestServer server({"--bridge-drop", "20"});
  ASSERT_TRUE(server.started());
  Main m({});
  m.opt["sim"] = "studio";  // through the development bridge
  m.opt["voice"] = "on";
  m.hello = true;
  m.you = 3;
  m.bridge_port = server.port();
  m.key = "0123456789abcdef";
  ASSERT_TRUE(m.bridged());
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  v->setup(&m);
  std::vector<std::pair<int, double>> spoken;
  v->speaking.connect([&](int id, double level) { spoken.emplace_back(id, level); });
  std::vector<float> tone(2 * 48000);
  for (std::size_t i = 0; i < 48000; ++i)
    tone[2 * i] = tone[2 * i + 1] = 0.3f * float(std::sin(2 * std::numbers::pi * 300.0 * double(i) / 48000));
  v->use_source(tone);
  v->set_muted(false);
  auto run_until = [&](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Loop::wait(4ms);
      tree.frame(0.004);
    }
    return true;
  };
  // The first connection: the deaf order first, then the microphone.
  ASSERT_TRUE(run_until([&] { return v->ready(); }, 5s));
  EXPECT_TRUE(server.wait_line("bridge connected with a key"));
  EXPECT_TRUE(server.wait_line("bridge order deaf"));
  EXPECT_TRUE(server.wait_line("bridge order mic on"));
  EXPECT_TRUE(server.wait_line("bridge mic"));
  // The bridge's audio and levels come back: its speaker and the own microphone are heard.
  ASSERT_TRUE(run_until([&] { return v->level(77) > 0.1 && v->level(3) > 0.1; }, 5s));
  // The stand-in closes after 20 microphone frames; meanwhile a mute is queued.
  ASSERT_TRUE(run_until([&] { return !v->ready(); }, 5s));
  v->mute_player(6, true);
  ASSERT_TRUE(run_until([&] { return v->ready(); }, 5s));
  ASSERT_TRUE(run_until([&] { return v->state()["stat"].value("bridge", "") == "test"; }, 5s));
  EXPECT_TRUE(v->state()["stat"].contains("thread"));
  spoken.clear();
  v->set_on(false);  // the worker ends and closes the socket
  // Every speaker that was shown is told silent once.
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), std::make_pair(77, 0.0)), 1);
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), std::make_pair(3, 0.0)), 1);
  auto lines = server.lines();
  // The key itself never shows.
  for (const auto& line : lines) EXPECT_EQ(line.find(m.key), std::string::npos) << line;
  // After the second connection: "mic on" comes before any microphone frame, and the mute
  // queued while down goes out once up.
  auto second = std::find(lines.begin(), lines.end(), "bridge connected with a key");
  ASSERT_NE(second, lines.end());
  second = std::find(second + 1, lines.end(), "bridge connected with a key");
  ASSERT_NE(second, lines.end());
  auto mic_on = std::find(second, lines.end(), "bridge order mic on");
  auto mic = std::find(second, lines.end(), "bridge mic");
  ASSERT_NE(mic_on, lines.end());
  ASSERT_NE(mic, lines.end());
  EXPECT_LT(mic_on - lines.begin(), mic - lines.begin());
  EXPECT_NE(std::find(second, lines.end(), "bridge order deaf"), lines.end());
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The outbound side is capped at the same 1 MiB as the inbound one: a microphone frame that
// cannot fit is refused and counted, and a burst sent faster than the link writes never leaves
// more than that waiting.
TEST(VoiceBridgeE2e, TheOutboundBacklogNeverPassesItsBuffer) {
  TestServer server;
  ASSERT_TRUE(server.started());
  VoiceBridge bridge(VoiceBridge::address(server.port(), "0123456789abcdef"));
  bool came_up = false;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (bridge.poll(came_up) != VoiceBridge::State::up) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(2ms);
  }
  std::vector<float> huge((VoiceBridge::BUFFER / 4) + 2);
  EXPECT_FALSE(bridge.send_mic(48000, huge));
  EXPECT_EQ(bridge.dropped(), 1u);
  std::vector<float> big(60000);  // 240 KB a frame
  int sent = 0;
  for (int i = 0; i < 40; ++i) {
    sent += bridge.send_mic(48000, big);
    EXPECT_LE(bridge.unsent(), VoiceBridge::BUFFER);
  }
  EXPECT_GT(sent, 0);
  EXPECT_EQ(bridge.dropped(), 1u + std::size_t(40 - sent));
  bridge.close();
}

}  // namespace
}  // namespace kiv
