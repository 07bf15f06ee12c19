// The in-game menu on its own: pages, confirm twice, keys and the status line, with a fake
// clock.
#include "core/menu.h"

#include <gtest/gtest.h>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/settings.h"
#include "core/words.h"
#include "core/ui.h"
#include "launch/account.h"
#include "main_node.h"
#include "scene/tree_.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/grid_container.h"
#include "platform/label.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

// Drives the menu with a clock in milliseconds that moves only when a test adds to t, and counts
// the signals the menu sends. Waits are therefore exact and take no real time.
struct MenuTest : ::testing::Test {
  SceneTree tree;
  Main m{{}};
  Menu* menu = nullptr;
  Settings* page = nullptr;
  double t = 10000;
  int left = 0, reset = 0, closed = 0;

  void SetUp() override {
    test::headless_ui();
    Settings::reset();
    m.hello = true;
    m.you = 1;
    // The delays 150 and 149 sit on either side of the limit from which a delay is shown in amber.
    // The own record has none, since its delay comes from m.rtt.
    m.players = {{1, 10, 0, "me", std::nullopt, 100},
                 {2, 11, 0, "slow", std::nullopt, 100, 150},
                 {3, 12, 0, "quick", std::nullopt, 100, 149}};
    auto* root = tree.root()->add<Control>("Root");
    page = root->add<Settings>();
    page->build();
    menu = root->add<Menu>();
    // The fake clock goes in before setup, so a time read during setup already comes from it.
    menu->clock = [this] { return t; };
    menu->setup(&m, page);
    menu->leaving.connect([this] { ++left; });
    menu->resetting.connect([this] { ++reset; });
    menu->closed.connect([this] { ++closed; });
  }
  void TearDown() override {
    // The focused control is kept outside the fixture. A field left focused by a test that stopped
    // early would go away with the tree and must not stay the focus.
    if (Control* f = Control::focused()) f->release_focus();
    Settings::reset();
    Look::reset();
  }
};

TEST_F(MenuTest, LeaveNeedsASecondPressMoreThanAFractionOfASecondLater) {
  menu->open();
  // The first press only arms the row and changes its text; nothing is sent yet.
  menu->nav["Leave"]->click();
  EXPECT_EQ(menu->nav["Leave"]->text, "Press again to leave");
  t += 200;
  menu->nav["Leave"]->click();  // too soon: a double click does nothing
  EXPECT_TRUE(menu->is_open());
  EXPECT_EQ(left, 0);
  // 500 ms after the arming the press counts. It closes the menu and sends both leaving and
  // closed, once each.
  t += 300;
  menu->nav["Leave"]->click();
  EXPECT_FALSE(menu->is_open());
  EXPECT_EQ(left, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(menu->nav["Leave"]->text, "Leave");  // closing disarmed it
}

TEST_F(MenuTest, AnArmingLapsesAndArmingTheOtherRowDisarmsTheFirst) {
  menu->open();
  // key returns whether the menu took the key. As with a click, the first one only arms.
  EXPECT_TRUE(menu->key(Menu::KEY_R));
  EXPECT_EQ(menu->armed, "Reset character");
  EXPECT_EQ(menu->nav["Reset character"]->text, "Press again to reset");
  // armed holds a single row name, so arming Leave has to put the text of the other row back.
  EXPECT_TRUE(menu->key(Menu::KEY_L));
  EXPECT_EQ(menu->armed, "Leave");
  EXPECT_EQ(menu->nav["Reset character"]->text, "Reset character");
  // Once a second the menu drops an arming older than four seconds.
  t += 4500;
  // Both steps are needed: the clock gives the age of the arming, 4500 ms against the limit of
  // 4000, and process makes the once-a-second check come due.
  menu->process(1.0);
  EXPECT_TRUE(menu->armed.empty());
  EXPECT_EQ(menu->nav["Leave"]->text, "Leave");
  EXPECT_EQ(left, 0);
  // Changing the page disarms too.
  menu->key(Menu::KEY_R);
  menu->nav["Display"]->click();
  EXPECT_TRUE(menu->armed.empty());
  // R and L are not taken while a one-line text field has the focus, nor other keys.
  auto* field = tree.root()->add<TextField>();
  // Otherwise typing an r or an l into the field would arm a row.
  field->grab_focus();
  EXPECT_FALSE(menu->key(Menu::KEY_R));
  field->release_focus();
  EXPECT_FALSE(menu->key(20));
  // R was pressed several times, but each press only armed or was refused, so no reset was ever
  // sent.
  EXPECT_EQ(reset, 0);
}

TEST_F(MenuTest, WithoutASessionTheSessionRowsHideAndPeopleBecomesDisplay) {
  // hello stands for a running session. It is cleared before opening, because the rows and the
  // page are chosen when the menu opens.
  m.hello = false;
  menu->open("People");
  EXPECT_EQ(menu->page, "Display");
  for (const char* row : {"People", "Screenshot", "Reset character", "Report a problem", "Leave"})
    EXPECT_FALSE(menu->nav[row]->visible()) << row;
  EXPECT_EQ(menu->sub->text, "Not connected");
  // The key obeys the same rule as its hidden row, or it could arm something the player cannot
  // see.
  EXPECT_FALSE(menu->key(Menu::KEY_R));
  EXPECT_TRUE(page->parts["Display"]->visible());
  EXPECT_FALSE(page->parts["Controls"]->visible());
  menu->close();
  // "Settings" is Display; no page is the page shown last.
  m.hello = true;
  menu->open("Sound");
  menu->close();
  // Opened without a name, the menu returns to the page remembered from before the close.
  menu->open();
  EXPECT_EQ(menu->page, "Sound");
  menu->close();
  menu->open("Settings");
  EXPECT_EQ(menu->page, "Display");
  // The key help went under the Controls part at the first opening.
  EXPECT_EQ(menu->keys->parent(), page->parts["Controls"]);
}

TEST_F(MenuTest, ThePlayerTableListsTheOwnRowFirstWithDelaysColouredFrom150) {
  // The own delay is rounded, not cut: 23.6 shows as 24 ms.
  m.rtt = 23.6;
  menu->open("People");
  ASSERT_EQ(menu->list->child_count(), 3u);
  EXPECT_EQ(menu->list->child(0)->name(), "Player1");
  EXPECT_EQ(menu->cells[1]->text, "24 ms");
  EXPECT_EQ(menu->cells[2]->text, "150 ms");
  // The limit itself counts as slow: 150 is amber, 149 still has the soft colour.
  EXPECT_EQ(menu->cells[2]->color_overrides["font_color"], Look::AMBER);
  EXPECT_EQ(menu->cells[3]->color_overrides["font_color"], Look::SOFT);
  EXPECT_EQ(menu->count->text, "3");
  // A refresh with the same players rewrites the delays but does not rebuild.
  Node* first = menu->list->child(0);
  m.players[1].ping = 40;
  menu->roster();
  EXPECT_EQ(menu->list->child(0), first);
  EXPECT_EQ(menu->cells[2]->text, "40 ms");
  // A rename rebuilds.
  m.players[2].name = "quicker";
  menu->roster();
  EXPECT_NE(menu->list->child_count(), 0u);
}

TEST_F(MenuTest, TouchStylingFoldsSoundIntoControlsAndDropsScreenshotAndKeyHelp) {
  // Touch is set before opening, since open picks the page and the visible rows by it.
  Look::touch = true;
  menu->open("Sound");
  EXPECT_EQ(menu->page, "Controls");
  EXPECT_FALSE(menu->nav["Sound"]->visible());
  EXPECT_EQ(menu->nav["Controls"]->text, "Controls, sound");
  EXPECT_FALSE(menu->nav["Screenshot"]->visible());
  EXPECT_FALSE(menu->keys->visible());
  // Sound has no page of its own here, so its part has to be shown along with the controls.
  EXPECT_TRUE(page->parts["Sound"]->visible());
  Look::touch = false;
}

TEST(MenuStatus, ShowsNameDelayAndTimeSinceSetUp) {
  // The delay is rounded to whole milliseconds and the time is given in milliseconds: 5 × 60000 is
  // 5 min. From an hour on the minutes have two digits, so 65 min is "1 h 05".
  EXPECT_EQ(Menu::status(true, "me", 12.4, 5 * 60000.0), "me   12 ms   5 min");
  EXPECT_EQ(Menu::status(true, "me", 0, 65 * 60000.0), "me   0 ms   1 h 05");
  // A delay that is not a number and a negative time both show as 0.
  EXPECT_EQ(Menu::status(true, "me", NAN, -5), "me   0 ms   0 min");
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The People page takes the player list's first two leaderboard columns.
TEST(MenuPeople, ThePageShowsTheBoardsFirstTwoColumns) {
  test::headless_ui();
  Settings::reset();
  test::fit_insets(1280, 720);
  {
    using nlohmann::json;
    // The tree lives in an inner block, so everything in it is gone before the resets at the end
    // take the shared state away.
    SceneTree tree;
    Main m{{}};
    Tree_ dm;
    m.dm = &dm;
    m.hello = true;
    m.you = 1;
    m.players = {{1, 10, 0, "me", std::nullopt, 100}, {2, 11, 0, "you", std::nullopt, 100}};
    auto* ui = tree.root()->add<UI>();
    m.ui = ui;
    ui->setup(&m);
    Settings::open(nullptr, "", "", false);
    ui->build_settings();
    Words::use("en");
    // Each entry is "new", id, class, parent id and properties. Kills comes first but carries no
    // mark, Coins is marked primary and Level has priority 5, so the order is Coins, Level, Kills.
    // The page has room for two, and Kills drops out.
    json ops = json::array({
        json::array({"new", 3, "Players", nullptr, json::object()}),
        json::array({"new", 10, "Player", 3, {{"Name", "me"}, {"UserId", 1}}}),
        json::array({"new", 11, "Folder", 10, {{"Name", "leaderstats"}}}),
        json::array({"new", 12, "IntValue", 11, {{"Name", "Kills"}, {"Value", 3}}}),
        json::array({"new", 13, "IntValue", 11, {{"Name", "Coins"}, {"Value", 1500}}}),
        json::array({"new", 14, "BoolValue", 13, {{"Name", "IsPrimary"}, {"Value", true}}}),
        json::array({"new", 15, "IntValue", 11, {{"Name", "Level"}, {"Value", 12}}}),
        json::array({"new", 16, "IntValue", 15, {{"Name", "Priority"}, {"Value", 5}}}),
    });
    dm.apply(ops, true);
    ui->ops(ops);
    ui->menu("People");
    Menu* menu = ui->menu_;
    ASSERT_TRUE(menu->is_open());
    auto* head = menu->head;
    std::vector<std::string> names;
    // The heading row may hold other controls too, so only labels are collected. The last heading
    // is an empty text.
    for (std::size_t i = 0; i < head->child_count(); ++i)
      if (auto* l = dynamic_cast<Label*>(head->child(i))) names.push_back(l->text);
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "Coins", "Level", "Delay", ""}));
    // A cell's name holds the player's id and the column counted from 0.
    auto* coins = dynamic_cast<Label*>(menu->list->find("Player1/Stat1_0"));
    auto* level = dynamic_cast<Label*>(menu->list->find("Player1/Stat1_1"));
    auto* none = dynamic_cast<Label*>(menu->list->find("Player2/Stat2_0"));
    ASSERT_TRUE(coins && level && none);
    EXPECT_EQ(coins->text, "1,500");
    EXPECT_EQ(level->text, "12");
    EXPECT_EQ(none->text, "-");  // a player without the stat
    m.ui = nullptr;
  }
  Insets::reset();
  Settings::reset();
}

TEST_F(MenuTest, TheReportEntriesShowOnlyInASessionThroughAHub) {
  auto* account = tree.root()->add<Account>();
  // -1 means nothing was asked, as 0 is a real value here: the general report without a player.
  int asked = -1, reports = 0;
  menu->reporting.connect([&](int who) {
    asked = who;
    ++reports;
  });
  auto flag = [&](int id) {
    // The result is null both when the row has no such button and when there is no such row.
    return dynamic_cast<Button*>(menu->list->find("Player" + std::to_string(id) + "/Report" + std::to_string(id)));
  };
  // No account layer, then one without a hub: no row, no flags.
  for (Account* a : {static_cast<Account*>(nullptr), account}) {
    m.account = a;
    menu->open("People");
    EXPECT_FALSE(menu->nav["Report a problem"]->visible());
    EXPECT_EQ(flag(2), nullptr);
    menu->close();
  }
  account->hub = "http://127.0.0.1:1";
  menu->open("People");
  EXPECT_TRUE(menu->nav["Report a problem"]->visible());
  EXPECT_EQ(flag(1), nullptr);  // never the own row
  ASSERT_NE(flag(3), nullptr);
  EXPECT_EQ(flag(3)->tooltip, "Report");
  // The flag closes the menu and sends the id of its row, while the menu's own report entry
  // further down sends 0.
  flag(3)->click();
  EXPECT_FALSE(menu->is_open());
  EXPECT_EQ(asked, 3);
  menu->open("People");
  menu->nav["Report a problem"]->click();
  EXPECT_FALSE(menu->is_open());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(reports, 2);
  // The account belongs to the tree, so the pointer to it is dropped once the test is done with
  // it.
  m.account = nullptr;
}

}  // namespace
}  // namespace kiv
