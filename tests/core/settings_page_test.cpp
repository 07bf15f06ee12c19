// The settings page's rows: steppers wrap, sliders store every step, switches follow without
// storing, and touch styling leaves the full-screen rows out.
#include <gtest/gtest.h>

#include <functional>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/settings.h"
#include "core/switch.h"
#include "core/words.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/label.h"
#include "platform/scene_tree.h"
#include "platform/slider.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

struct Page : ::testing::Test {
  SceneTree tree;
  Settings* page = nullptr;

  void SetUp() override {
    test::headless_ui();
    Settings::reset();
    Files::remove(Settings::path());
  }
  void TearDown() override {
    Files::remove(Settings::path());
    Settings::reset();
    Look::reset();
  }
  void make(std::string_view touch = "", std::string_view gfx = "") {
    Settings::open(nullptr, touch, gfx, false);
    Words::use("en");  // the labels are compared in English
    page = tree.root()->add<Settings>();
    page->build();
  }
  // Every node of that name under `from`.
  static std::vector<Node*> all(Node* from, const std::string& name) {
    std::vector<Node*> out;
    std::function<void(Node*)> walk = [&](Node* n) {
      if (n->name() == name) out.push_back(n);
      for (std::size_t i = 0; i < n->child_count(); ++i) walk(n->child(i));
    };
    walk(from);
    return out;
  }
  // The text shown beside a stepper's right arrow.
  static std::string shown(Node* right) {
    Node* row = right->parent();
    for (std::size_t i = 0; i + 1 < row->child_count(); ++i)
      if (row->child(i + 1) == right) return static_cast<Label*>(row->child(i))->text;
    return {};
  }
};

TEST_F(Page, TheQualityStepperShowsNamedLevelsAndWrapsAtBothEnds) {
  make("", "high");
  Node* right = page->parts["Display"]->find("Row/quality_right");
  if (!right) right = all(page->parts["Display"], "quality_right").at(0);
  auto* left = static_cast<Button*>(all(page->parts["Display"], "quality_left").at(0));
  EXPECT_EQ(shown(right), "8 (High)");
  static_cast<Button*>(right)->click();
  static_cast<Button*>(right)->click();
  EXPECT_EQ(Settings::text("quality"), "10");
  EXPECT_EQ(shown(right), "10 (Ultra)");
  static_cast<Button*>(right)->click();
  EXPECT_EQ(Settings::text("quality"), "auto");
  EXPECT_EQ(shown(right), "Automatic");
  left->click();
  EXPECT_EQ(Settings::text("quality"), "10");
  ConfigFile file;
  ASSERT_TRUE(file.load(Settings::path()));
  EXPECT_EQ(file.get("game", "quality", ""), "10");
}

TEST_F(Page, SlidersStoreEveryStepAndSwitchesFollowWithoutStoring) {
  make();
  auto speeds = all(page, "mouse");
  ASSERT_EQ(speeds.size(), 2u);  // in Controls and in the quick list
  auto* speed = static_cast<Slider*>(speeds[0]);
  EXPECT_EQ(speed->min_value, 10);
  EXPECT_EQ(speed->max_value, 300);
  speed->set_value(152);  // snapped to a step of 5
  EXPECT_EQ(Settings::real("mouse"), 150.0);
  ConfigFile file;
  ASSERT_TRUE(file.load(Settings::path()));
  EXPECT_EQ(file.get("game", "mouse", 0.0), 150.0);
  // The twin follows at the next sync.
  page->sync();
  EXPECT_EQ(static_cast<Slider*>(speeds[1])->value(), 150);
  // A value changed elsewhere moves both voice switches and stores nothing.
  Files::remove(Settings::path());
  Settings::v["hear"] = true;
  page->sync();
  for (Node* n : all(page, "hear")) EXPECT_TRUE(static_cast<Switch*>(n)->pressed());
  EXPECT_FALSE(Files::exists(Settings::path()));
  // Grass stores its own two texts.
  auto* grass = static_cast<Switch*>(all(page, "grass").at(0));
  EXPECT_TRUE(grass->pressed());
  grass->click();
  EXPECT_EQ(Settings::text("grass"), "off");
}

TEST_F(Page, TouchStylingLeavesOutFullScreenAndShowsSoundUnderControls) {
  make("1");
  EXPECT_TRUE(all(page, "fullscreen").empty());
  EXPECT_EQ(all(page->quick, "lock").size(), 0u);
  EXPECT_EQ(Settings::text("text"), "100");  // the touch default
  page->show_part("Controls");
  EXPECT_TRUE(page->parts["Controls"]->visible());
  EXPECT_TRUE(page->parts["Sound"]->visible());
  EXPECT_FALSE(page->parts["Display"]->visible());
  // The microphone device row without a voice component shows "None".
  EXPECT_EQ(shown(all(page, "mic_right").at(0)), "None");
}

}  // namespace
}  // namespace kiv
