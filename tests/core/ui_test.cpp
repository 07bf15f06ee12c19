// The interface root headless: its layers, switching between the start screen and the game,
// blocking, input routing through its hooks, `key`, layout on metric changes and the fade of the
// in-game layers under the menu.
#include "core/ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/chat.h"
#include "core/glass.h"
#include "core/hints.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/words.h"
#include "launch/launch.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/button.h"
#include "platform/color_rect.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/font.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "platform/scroll_container.h"
#include "platform/text_field.h"
#include "platform/tooltip.h"
#include "platform/ui_actions.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using json = nlohmann::json;

struct UiTest : ::testing::Test {
  SceneTree tree;
  UI* ui = nullptr;
  std::vector<UiEvent> to_game;

  void SetUp() override {
    test::headless_ui();
  }
  void make(const std::string& settings = "") {
    auto file = Files::user_dir() / "settings.cfg";
    std::filesystem::remove(file);
    if (!settings.empty()) std::ofstream(file) << settings;
    // As at start-up: the root, then the settings service, then the page and the menu.
    Settings::reset();
    ui = tree.root()->add<UI>();
    ui->setup(nullptr);
    Settings::open(nullptr, "", "", false);
    ui->build_settings();
    ui->game = [this](const UiEvent& e) {
      to_game.push_back(e);
      return false;
    };
  }
  void TearDown() override {
    if (ui) ui->queue_free();
    tree.frame(0);
    Settings::reset();
    Look::reset();
    Insets::reset();
    Words::reset();
  }
};

UiEvent escape() { return UiEvent::key_press(27, UI::KEY_ESCAPE); }

// The idle launcher: a frame where nothing changed shapes no text, draws the same picture and
// says so (the engine then leaves the frame out); hiding the start screen is a new picture.
TEST_F(UiTest, AnUnchangedFrameShapesNothingAndIsTheSamePicture) {
  make();
  ui->paint();
  ui->paint();
  const auto shaped = Font::shape_counts().shaped;
  ui->paint();
  EXPECT_EQ(Font::shape_counts().shaped, shaped);
  EXPECT_TRUE(ui->unchanged());
  ui->start->set_visible(false);
  ui->paint();
  EXPECT_FALSE(ui->unchanged());
  ui->paint();
  EXPECT_TRUE(ui->unchanged());
}

TEST_F(UiTest, LayersStandInTheirOrder) {
  make();
  EXPECT_EQ(ui->order, 1);
  EXPECT_EQ(ui->child(0), ui->world);
  EXPECT_EQ(ui->world->order, -1);
  EXPECT_EQ(ui->near->parent(), ui->world);
  std::vector<Node*> own;
  for (size_t i = 1; i < ui->child_count(); ++i) own.push_back(ui->child(i));
  EXPECT_EQ(own, (std::vector<Node*>{static_cast<Node*>(ui->tint), ui->hud, ui->start,
                                     static_cast<Node*>(ui->menu_), static_cast<Node*>(ui->tip)}));
  // The menu hosts the settings page.
  EXPECT_EQ(ui->config->parent(), static_cast<Node*>(ui->menu_->settings));
  EXPECT_EQ(ui->menu_->settings->parent(), ui->menu_->body);
  EXPECT_FALSE(ui->hud->auto_translate);
  EXPECT_FALSE(ui->near->auto_translate);
  EXPECT_TRUE(ui->start->translating());
  EXPECT_EQ(ui->start->theme, Look::theme());
}

TEST_F(UiTest, StartsOnTheStartScreenInRussianAndEnglishBySetting) {
  make();
  EXPECT_EQ(Words::lang, "ru");
  Button* play = ui->start->go;
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->tr(play->text), "Играть");
  EXPECT_TRUE(ui->start->visible());
  EXPECT_FALSE(ui->hud->visible() && ui->in_game);
  EXPECT_TRUE(ui->blocking());  // the start screen holds the keyboard
  ui->queue_free();
  tree.frame(0);
  Words::reset();
  make("[game]\nlang=\"en\"\n");
  EXPECT_EQ(Words::lang, "en");
}

TEST_F(UiTest, JoinedShowsTheGameAndIdleGoesBack) {
  make();
  ui->joined();
  EXPECT_TRUE(ui->hud->visible());
  EXPECT_FALSE(ui->start->visible());
  EXPECT_FALSE(ui->blocking());
  ui->idle();
  EXPECT_TRUE(ui->start->visible());
  EXPECT_FALSE(ui->hud->visible());
}

TEST_F(UiTest, EscapeClosesTheMenuOrIsLeftToTheGame) {
  make();
  ui->joined();
  EXPECT_FALSE(ui->route(escape()));
  ASSERT_EQ(to_game.size(), 1u);  // the main node then opens the menu
  ui->menu();
  EXPECT_TRUE(ui->menu_open());
  EXPECT_TRUE(ui->blocking());
  EXPECT_TRUE(ui->route(escape()));
  EXPECT_FALSE(ui->menu_open());
  EXPECT_EQ(to_game.size(), 1u);
  // A repeat is no press.
  ui->menu();
  EXPECT_FALSE(ui->route(UiEvent::key_press(27, UI::KEY_ESCAPE, true)) && !ui->menu_open());
  EXPECT_TRUE(ui->menu_open());
}

TEST_F(UiTest, EscapeWhileTypingInTheChatClosesTheHintsThenLeavesTheFieldAndOpensNoMenu) {
  test::fit_insets(1280, 720);
  make();
  ui->joined();
  Chat* chat = ui->chat_window;
  chat->hints->know({{"/dance", "dance"}, {"/wave", "wave"}});
  chat->open();
  tree.frame(0.016);  // the bar takes the focus at the end of the frame
  ASSERT_TRUE(chat->typing());
  chat->box->type("/");
  ASSERT_TRUE(chat->hints->visible());
  // The first Escape closes only the hints: the field keeps the focus and the line.
  EXPECT_TRUE(ui->route(escape()));
  EXPECT_FALSE(chat->hints->visible());
  EXPECT_TRUE(chat->typing());
  EXPECT_EQ(chat->box->text(), "/");
  EXPECT_FALSE(ui->menu_open());
  // The second leaves the field and drops the half-typed line.
  EXPECT_TRUE(ui->route(escape()));
  EXPECT_FALSE(chat->typing());
  EXPECT_EQ(chat->box->text(), "");
  EXPECT_FALSE(ui->menu_open());
  EXPECT_TRUE(to_game.empty());
  // With nothing open any more Escape is the game's again (the main node opens the menu).
  EXPECT_FALSE(ui->route(escape()));
  EXPECT_EQ(to_game.size(), 1u);
}

TEST_F(UiTest, TypingInTheChatHoldsTheKeyboard) {
  test::fit_insets(1280, 720);
  make();
  ui->joined();
  EXPECT_FALSE(ui->system_blocking());
  ui->open_chat();
  tree.frame(0.016);
  ASSERT_TRUE(ui->chat_window->typing());
  EXPECT_TRUE(ui->system_blocking());
  EXPECT_TRUE(ui->blocking());
  EXPECT_TRUE(ui->system_cursor());
  ui->chat_window->close();
  EXPECT_FALSE(ui->system_blocking());
}

TEST_F(UiTest, GameInputIsSwallowedWhileTheMenuIsOpen) {
  make();
  ui->joined();
  ui->menu();
  EXPECT_TRUE(ui->route(UiEvent::key_press('w', 26)));
  EXPECT_TRUE(ui->route(UiEvent::press({640, 360})));
  EXPECT_TRUE(to_game.empty());
  ui->menu();
  EXPECT_FALSE(ui->route(UiEvent::key_press('w', 26)));
  EXPECT_EQ(to_game.size(), 1u);
  // Pointer input passes the in-game layer through to the game.
  EXPECT_FALSE(ui->route(UiEvent::press({640, 360})));
  EXPECT_EQ(to_game.size(), 2u);
}

TEST_F(UiTest, PadButtonsWaitForTheWelcome) {
  make();
  ui->joined();
  EXPECT_FALSE(ui->route(UiEvent::pad_button(UI::PAD_START, true)));
  EXPECT_FALSE(ui->menu_open());
}

TEST_F(UiTest, KeysTheInterfaceUses) {
  make();
  struct Case {
    int code;
    bool used;
  };
  for (Case c :
       {Case{UI::KEY_1, false}, Case{UI::KEY_0, false}, Case{UI::KEY_M, false}, Case{UI::KEY_TAB, true},
        Case{UI::KEY_PRINT, true}, Case{UI::KEY_GRAVE, false}, Case{4, false}})
    EXPECT_EQ(ui->key(c.code), c.used) << c.code;
}

TEST_F(UiTest, ResizeRunsOneLayoutAndPlacesTheBodyRightOfTheSidePanel) {
  make();
  int before = ui->layouts;
  Insets::Measure m;
  m.width = 1600, m.height = 900;
  Insets::fit(m);
  EXPECT_EQ(ui->layouts, before + 1);
  Insets::fit(m);
  EXPECT_EQ(ui->layouts, before + 1);
  ui->paint();
  Rect2 card = ui->card->global_rect();
  EXPECT_NEAR(card.x, 208 + 24, 1);  // the side panel and the gap
  EXPECT_NEAR(card.y + card.h, 900 - 24, 1);
  EXPECT_FALSE(ui->canvas().layers().empty());
}

TEST_F(UiTest, InGameLayersFadeUnderTheMenuAndBack) {
  make();
  ui->joined();
  ui->menu();
  tree.frame(0.0625);
  EXPECT_NEAR(ui->hud->opacity, 0.5f, 1e-4);
  tree.frame(0.0625);
  EXPECT_FLOAT_EQ(ui->hud->opacity, 0);
  EXPECT_FALSE(ui->world->visible);
  ui->menu();
  tree.frame(0.0625);
  EXPECT_NEAR(ui->hud->opacity, 0.5f, 1e-4);
  EXPECT_TRUE(ui->world->visible);
}

TEST_F(UiTest, ErrorClosesTheMenuAndKeepsTheText) {
  make();
  ui->menu();
  ui->error("No server at 1.2.3.4");
  EXPECT_EQ(ui->last_error, "No server at 1.2.3.4");
  EXPECT_FALSE(ui->menu_open());
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(UiTest, PressesAwayFromTheFocusedFieldAndItsNeighboursDropTheFocus) {
  make();
  ui->joined();
  auto* field = ui->hud->add<TextField>();
  field->anchors = {0, 0, 0, 0};
  field->offsets = {100, 100, 300, 130};
  auto* hints = ui->hud->add<Control>();
  hints->anchors = {0, 0, 0, 0};
  hints->offsets = {100, 40, 300, 100};
  ui->paint();
  auto touch = [](Vec2 at) {
    UiEvent e = UiEvent::press(at, 0);
    e.device = UiEvent::Device::touch;
    return e;
  };
  struct Case {
    const char* what;
    UiEvent event;
    std::vector<Control*> beside;
    bool keeps;
  };
  const Vec2 away{600, 400}, on_hints{150, 60};
  for (const Case& c : {
           Case{"press inside the field", UiEvent::press({150, 115}), {}, true},
           Case{"press away", UiEvent::press(away), {}, false},
           Case{"press on the hints given beside", UiEvent::press(on_hints), {hints}, true},
           Case{"press on the hints not given", UiEvent::press(on_hints), {}, false},
           Case{"right button away", UiEvent::press(away, 3), {}, false},
           Case{"middle button away", UiEvent::press(away, 2), {}, false},
           Case{"a fourth button away", UiEvent::press(away, 4), {}, true},
           Case{"touch away", touch(away), {}, false},
           Case{"release away", UiEvent::release(away), {}, true},
           Case{"motion away", UiEvent::motion(away), {}, true},
           Case{"a key", UiEvent::key_press('a', 4), {}, true},
       }) {
    field->grab_focus();
    UI::leave_line(c.event, c.beside);
    EXPECT_EQ(field->has_focus(), c.keeps) << c.what;
  }
  // Hidden hints are no shelter.
  hints->set_visible(false);
  field->grab_focus();
  UI::leave_line(UiEvent::press(on_hints), {hints});
  EXPECT_FALSE(field->has_focus());
  // A field that ignores the pointer is left alone.
  field->mouse_filter = MouseFilter::ignore;
  field->grab_focus();
  UI::leave_line(UiEvent::press(away));
  EXPECT_TRUE(field->has_focus());
  field->mouse_filter = MouseFilter::stop;
  // Through the root's routing: a press on the world drops the focus.
  EXPECT_FALSE(ui->route(UiEvent::press(away)));
  EXPECT_FALSE(field->has_focus());
}

TEST_F(UiTest, SetupBindsThePadsAButtonToAccept) {
  UiActions::reset();
  make();
  EXPECT_TRUE(UiActions::accept_has_pad(UI::PAD_A));
  EXPECT_FALSE(UiActions::accept_has_pad(UI::PAD_B));
  UiActions::reset();
}

// The scripts' acts for the interface: a built-in part switched off, a setting of the built-in
// parts and the chat's look reach the interface; arguments of the wrong kinds change nothing.
TEST_F(UiTest, TheScriptsInterfaceActsReachIt) {
  make();
  Main main{{}};
  main.ui = ui;
  GameVm* host = GameVm::open(&main, "remote");
  ASSERT_NE(host, nullptr);
  host->act("coregui", json::parse(R"(["PlayerList", "no"])"));
  EXPECT_TRUE(ui->get_core_gui_enabled("PlayerList"));
  host->act("coregui", json::parse(R"(["PlayerList", false])"));
  EXPECT_FALSE(ui->get_core_gui_enabled("PlayerList"));
  EXPECT_TRUE(ui->get_core_gui_enabled("Chat"));
  host->act("core", json::parse(R"([5, false])"));
  EXPECT_TRUE(ui->bar);
  host->act("core", json::parse(R"(["TopbarEnabled", false])"));
  EXPECT_FALSE(ui->bar);
  // The game keeps only its own channels from now on.
  host->act("chatlook", json::parse(R"([{"window": {"own": true}}])"));
  ui->chat_window->rich("a", "1", {{"ch", "Trade"}});
  ui->chat_window->rich("a", "2", json::object());
  ASSERT_EQ(ui->chat_window->lines().size(), 1u);
  EXPECT_EQ(ui->chat_window->lines().front().text, "2");
  // A notification with an answer key: the picked button goes back to the scripts.
  host->act("notify", json::parse(R"([{"title": "Trade", "text": "Swap hats?", "time": 5,
                                       "buttons": ["Yes", "", "No"], "back": "trade7"}])"));
  ASSERT_FALSE(ui->notes->cards.empty());
  host->news.clear();
  ui->notes->press(ui->notes->cards.back(), "Yes");
  ASSERT_EQ(host->news.size(), 1u);
  EXPECT_EQ(host->news[0], json::parse(R"(["core", "trade7", "Yes"])"));
  // Without a key, a pick tells nobody.
  host->act("notify", json::parse(R"([{"title": "Hi", "text": "Welcome", "time": 5, "buttons": ["OK"]}])"));
  ASSERT_FALSE(ui->notes->cards.empty());
  ui->notes->press(ui->notes->cards.back(), "OK");
  EXPECT_EQ(host->news.size(), 1u);
  main.ui = nullptr;
}

}  // namespace
}  // namespace kiv
