// The voice component's stored choices and the settings that drive it.
#include "core/voice.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/audio.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/scene_tree.h"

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

}  // namespace
}  // namespace kiv
