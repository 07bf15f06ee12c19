// The chat's geometry told to the scripts: the pair "chatat" and "chatopen" goes into the VM's
// news when the typing state, a rectangle or the visibility changed, and only then.
#include <gtest/gtest.h>

#include "core/chat.h"
#include "core/insets.h"
#include "core/settings.h"
#include "core/ui.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using json = nlohmann::json;

class ChatGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    Settings::reset();
    test::fit_insets(1280, 720);
    main.hello = true;
    main.you = 1;
    ui = tree.root()->add<UI>();
    main.ui = ui;
    ui->setup(&main);
    ui->joined();
    host = GameVm::open(&main, "remote");
    ASSERT_NE(host, nullptr);
    main.vm = host;
  }
  void TearDown() override {
    main.ui = nullptr;
    main.vm = nullptr;
    Insets::reset();
  }
  // Frames, with the interface's tick that the main node runs in a session.
  void run(double seconds) {
    for (double t = 0; t < seconds; t += 1.0 / 30) {
      tree.frame(1.0 / 30);
      ui->tick(1.0 / 30);
    }
  }
  std::vector<json> told() {
    std::vector<json> out;
    for (auto& n : host->news)
      if (n.is_array() && !n.empty() && (n[0] == "chatat" || n[0] == "chatopen")) out.push_back(n);
    host->news.clear();
    return out;
  }

  Main main{{}};
  SceneTree tree;
  UI* ui = nullptr;
  GameVm* host = nullptr;
};

TEST_F(ChatGeometry, ThePairGoesOnlyWhenSomethingChanged) {
  // Nothing while the scripts have not started.
  run(0.3);
  EXPECT_TRUE(told().empty());
  host->on = true;
  run(0.3);
  auto first = told();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0][0], "chatat");
  EXPECT_EQ(first[0][1], false);  // not typing
  ASSERT_TRUE(first[0][2].is_array() && first[0][2].size() == 4);
  ASSERT_TRUE(first[0][3].is_array() && first[0][3].size() == 4);
  // The log's rectangle is in the core area's frame: relative to its top-left corner.
  const Rect2 log = ui->chat_window->log_->global_rect();
  EXPECT_FLOAT_EQ(first[0][2][0].get<float>(), log.position().x - Insets::core().position().x);
  EXPECT_FLOAT_EQ(first[0][2][1].get<float>(), log.position().y - Insets::core().position().y);
  EXPECT_EQ(first[1], json::array({"chatopen", ui->chat_window->visible()}));
  // Unchanged: nothing more.
  run(0.5);
  EXPECT_TRUE(told().empty());
  // Hidden: the pair again, with the new visibility.
  ui->chat_window->set_visible(!ui->chat_window->visible());
  run(0.3);
  auto again = told();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1][1], ui->chat_window->visible());
}

}  // namespace
}  // namespace kiv
