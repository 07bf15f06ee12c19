// The voice component's stored choices and the settings that drive it.
#include "core/voice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/settings.h"
#include "platform/audio.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/scene_tree.h"
#include "main_node.h"

namespace kiv {
namespace {

TEST(Voice, ChoicesAreStoredInTheirOwnSectionBesideTheOthers) {
  Files::remove(Settings::path());
  ConfigFile cfg;
  cfg.set("player", "name", std::string("zed"));
  cfg.set("voice", "mode", std::string("shout"));  // not a mode: the default
  ASSERT_TRUE(cfg.save(Settings::path()));
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  v->setup(nullptr);
  EXPECT_EQ(v->mode, "open");
  EXPECT_TRUE(v->on);
  EXPECT_GE(Audio::mixer().bus_index("Voice"), 1);
  int changes = 0;
  v->changed.connect([&] { ++changes; });
  v->set_mode("loud");  // refused
  v->set_mode("ptt");
  v->set_on(false);
  v->set_on(false);  // no change, no signal
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(v->muted);
  spawn(v->set_device("No such microphone"), v);
  tree.frame(0);
  EXPECT_EQ(v->device, "Default");
  ConfigFile after;
  ASSERT_TRUE(after.load(Settings::path()));
  EXPECT_EQ(after.get("voice", "mode", ""), "ptt");
  EXPECT_EQ(after.get("voice", "on", true), false);
  EXPECT_EQ(after.get("voice", "device", ""), "Default");
  EXPECT_EQ(after.get("player", "name", ""), "zed");
  Files::remove(Settings::path());
}

TEST(Voice, DistanceCurveVolumesAndServerGains) {
  struct Case {
    double distance, gain;
  };
  for (auto [d, g] : std::vector<Case>{{0, 1}, {7, 1}, {43.5, 0.25}, {80, 0}, {100, 0}, {NAN, 0}})
    EXPECT_NEAR(Voice::gain_at(d), g, 1e-9) << d;
  EXPECT_DOUBLE_EQ(Voice::db_of(0), -100);  // the floor
  EXPECT_NEAR(Voice::db_of(0.5), -6.02, 0.01);
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  EXPECT_DOUBLE_EQ(v->volume_of(5, 3.0), 2.0);
  EXPECT_DOUBLE_EQ(v->volume_of(5, NAN), 2.0);  // not a volume: unchanged
  EXPECT_DOUBLE_EQ(v->volume_of(6), 1.0);
  v->on_message({{"t", "voice"}, {"who", {5, 6, "x"}}, {"gains", {{5, 50}, {6, "loud"}, {7}}}});
  EXPECT_EQ(v->who, (std::vector<int>{5, 6}));
  ASSERT_EQ(v->gains.size(), 1u);
  EXPECT_DOUBLE_EQ(v->gains[5], 0.5);
  v->on_message({{"t", "voice"}, {"gains", {{6, 10}}}});  // no list of players: dropped
  EXPECT_EQ(v->who.size(), 2u);
  EXPECT_DOUBLE_EQ(v->gains[5], 0.5);
}

// A session with its welcome and no socket, so that the worker runs on the direct transport.
struct Session {
  explicit Session(std::vector<std::string> args = {}) : m(std::move(args)) {
    m.opt["sim"] = "none";
    m.hello = true;
    m.you = 3;
  }
  Main m;
};

TEST(Voice, PushToTalkKeepsGoingBrieflyAfterTheKeyAndEndsWithTheFocus) {
  Files::remove(Settings::path());
  Session s;
  s.m.opt["voice"] = "on";
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  double now = 1000;
  v->clock = [&now] { return now; };
  v->setup(&s.m);
  v->set_muted(false);  // voice is on through the option
  EXPECT_FALSE(v->muted);
  v->set_mode("ptt");
  tree.frame(0);
  ASSERT_TRUE(v->running());
  auto talking = [&] { return v->state()["talking"].get<bool>(); };
  EXPECT_FALSE(talking());
  v->talk(true);
  tree.frame(0);
  EXPECT_TRUE(talking());
  v->talk(false);
  now += 140;
  tree.frame(0);
  EXPECT_TRUE(talking());  // within the tail
  now += 20;
  tree.frame(0);
  EXPECT_FALSE(talking());
  v->talk(true);
  tree.frame(0);
  v->unfocus();
  EXPECT_FALSE(talking());  // at once, no tail
  // Voice off: muted, the worker gone; unmuting while off changes nothing.
  v->set_on(false);
  EXPECT_TRUE(v->muted);
  EXPECT_FALSE(v->running());
  v->set_muted(false);
  EXPECT_TRUE(v->muted);
  // The option made this run's choices passing: nothing was stored.
  EXPECT_FALSE(Files::exists(Settings::path()));
}

TEST(Voice, TheVoiceOptionDecidesForThisRunWithoutStoringIt) {
  Files::remove(Settings::path());
  for (auto [option, on] : std::vector<std::pair<std::string, bool>>{{"off", false}, {"1", true}}) {
    Session s;
    s.m.opt["voice"] = option;
    SceneTree tree;
    auto* v = tree.root()->add<Voice>();
    v->setup(&s.m);
    EXPECT_EQ(v->on, on) << option;
    EXPECT_FALSE(v->keep);
    v->set_on(!on);
    v->set_mode("ptt");
    EXPECT_FALSE(Files::exists(Settings::path())) << option;
  }
}

TEST(Voice, TheOwnPlayerAndPlayersWithoutACharacterGetNoSpeaker) {
  Session s;
  s.m.opt["voice"] = "on";
  SceneTree tree;
  auto* v = tree.root()->add<Voice>();
  v->setup(&s.m);
  v->on_message({{"t", "voice"}, {"who", {3, 4}}});
  tree.frame(0);
  EXPECT_TRUE(v->players().empty());  // 3 is the own player, 4 has no character yet
  // The session loses its welcome: the worker stops and the server's lists go.
  s.m.hello = false;
  tree.frame(0);
  EXPECT_FALSE(v->running());
  EXPECT_TRUE(v->who.empty());
}

}  // namespace
}  // namespace kiv
