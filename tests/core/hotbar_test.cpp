// The tool bar and backpack headless: stable positions, keys, stepping, the fit of the bar, the
// backpack grid and its search, dragging between cells and into the pane; and the tool feed's
// list from a replicated tree.
#include "core/hotbar.h"

#include <gtest/gtest.h>

#include "belt.h"
#include "core/chat.h"
#include "core/index.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/ui.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "platform/ui_event.h"
#include "scene/tree_.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Hotbar::Id;

ToolRecord tool(Id id, std::string name, bool held = false, std::string tip = "") {
  ToolRecord t;
  t.id = id;
  t.name = std::move(name);
  t.tooltip = std::move(tip);
  t.equipped = held;
  return t;
}

std::vector<ToolRecord> tools(std::initializer_list<Id> ids, Id held = 0) {
  std::vector<ToolRecord> out;
  for (Id id : ids) out.push_back(tool(id, "T" + std::to_string(id), id == held));
  return out;
}

std::vector<std::optional<Id>> slots(std::initializer_list<Id> ids) {
  std::vector<std::optional<Id>> out;
  for (Id id : ids) out.push_back(id ? std::optional<Id>(id) : std::nullopt);
  return out;
}

class HotbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    test::fit_insets(1280, 720);
    bar = tree.root()->add<Hotbar>();
    bar->equip = [this](std::optional<Id> id) { asked.push_back(id); };
  }
  void TearDown() override { Insets::reset(); }
  SceneTree tree;
  Hotbar* bar = nullptr;
  std::vector<std::optional<Id>> asked;
};

TEST_F(HotbarTest, PositionsStayPutAndNewToolsFillTheFirstHole) {
  bar->put(tools({1, 2, 3}));
  EXPECT_EQ(bar->order, slots({1, 2, 3}));
  bar->put(tools({1, 3}));
  EXPECT_EQ(bar->order, slots({1, 0, 3}));  // slot 2 stays empty
  bar->put(tools({1, 3, 4}));
  EXPECT_EQ(bar->order, slots({1, 4, 3}));  // D takes slot 2, not 4
  // A tool that moves into the character keeps its position.
  bar->put(tools({1, 3, 4}, 3));
  EXPECT_EQ(bar->order, slots({1, 4, 3}));
  EXPECT_EQ(bar->held(), 3);
  // The last tools going leave no empty tail.
  bar->put(tools({1}));
  EXPECT_EQ(bar->order, slots({1}));
  bar->put({});
  EXPECT_TRUE(bar->order.empty());
  EXPECT_FALSE(bar->bar->visible());
}

TEST_F(HotbarTest, EmptyPositionsCollapseWhileTheirDigitsStay) {
  bar->put(tools({1, 2, 3}));
  bar->put(tools({1, 3}));
  EXPECT_TRUE(bar->bar->visible());
  EXPECT_TRUE(bar->cells[0]->visible());
  EXPECT_FALSE(bar->cells[1]->visible());
  ASSERT_TRUE(bar->cells[2]->visible());
  EXPECT_EQ(bar->cells[2]->position().x, Hotbar::EDGE + Hotbar::SLOT.x + Hotbar::EDGE);  // beside the first
  EXPECT_EQ(bar->cells[2]->name(), "Slot3");
  // Pressing 2 (position 1, empty) is not handled; 3 equips the tool there.
  EXPECT_FALSE(bar->key(1));
  EXPECT_TRUE(bar->key(2));
  EXPECT_EQ(asked, std::vector<std::optional<Id>>{3});
  EXPECT_FALSE(bar->key(7));  // beyond the order
}

TEST_F(HotbarTest, KeysEquipAndUnequipThroughTheCallbackOnly) {
  bar->put(tools({5, 6}, 6));
  EXPECT_TRUE(bar->key(1));  // the held tool: unequipped
  EXPECT_TRUE(bar->key(0));
  EXPECT_EQ(asked, (std::vector<std::optional<Id>>{std::nullopt, 5}));
  EXPECT_EQ(bar->held(), 6);  // the bar waits for the tree to say what is held
  bar->use(99);               // not in the set
  EXPECT_EQ(asked.size(), 2u);
  bar->enable(false);
  EXPECT_FALSE(bar->key(0));
  EXPECT_FALSE(bar->bar->visible());
  // Without a callback the bar marks its own records.
  bar->enable(true);
  bar->equip = nullptr;
  bar->use(5);
  EXPECT_EQ(bar->held(), 5);
  bar->use(5);
  EXPECT_EQ(bar->held(), std::nullopt);
}

TEST_F(HotbarTest, SteppingWrapsAndStartsAtTheEnds) {
  struct Case {
    Id held;
    int by;
    std::optional<Id> want;
  };
  for (Case c : std::vector<Case>{{0, 1, 1}, {0, -1, 3}, {3, 1, 1}, {1, -1, 3}, {2, 1, 3}}) {
    asked.clear();
    bar->put(tools({1, 2, 3}, c.held));
    bar->step(c.by);
    EXPECT_EQ(asked, std::vector<std::optional<Id>>{c.want}) << c.held << " by " << c.by;
  }
  asked.clear();
  bar->put(tools({4}, 4));
  bar->step(1);  // a lone held tool is unequipped
  EXPECT_EQ(asked, std::vector<std::optional<Id>>{std::nullopt});
  asked.clear();
  bar->put({});
  bar->step(1);
  EXPECT_TRUE(asked.empty());
}

TEST(HotbarFit, SlotsThatFitARoom) {
  struct Case {
    float room;
    int fits;
  };
  for (Case c : std::vector<Case>{{600, 9},
                                  {100, 3},
                                  {1000, 10},
                                  {0, 3},
                                  {-50, 3},
                                  {1e9f, 10},
                                  {std::numeric_limits<float>::quiet_NaN(), 3}})
    EXPECT_EQ(Hotbar::fits_in(c.room), c.fits) << c.room;
}

TEST_F(HotbarTest, TheNameOfANewlyHeldToolFlashesButNotOnTheFirstList) {
  std::vector<ToolRecord> first = {tool(1, "Sword", true, "Sharp")};
  bar->put(first);
  EXPECT_EQ(bar->flash_left, 0);
  bar->put({tool(1, "Sword", false, "Sharp"), tool(2, "Torch")});
  EXPECT_EQ(bar->flash_left, 0);
  bar->put({tool(1, "Sword", true, "Sharp"), tool(2, "Torch")});
  EXPECT_EQ(bar->flash->text, "Sharp");
  EXPECT_DOUBLE_EQ(bar->flash_left, Hotbar::FLASH);
  bar->put({tool(1, "Sword"), tool(2, "Torch", true)});
  EXPECT_EQ(bar->flash->text, "Torch");  // no tooltip: the name
  for (int i = 0; i < 120; ++i) tree.frame(1.0 / 60);
  EXPECT_EQ(bar->flash_left, 0);
  EXPECT_EQ(bar->flash->opacity, 0);
}

TEST_F(HotbarTest, TwelveToolsSpillIntoTheBackpackWhichSearches) {
  std::vector<ToolRecord> list;
  for (Id i = 1; i <= 12; ++i)
    list.push_back(
        tool(i, i == 4 ? "Fishing rod" : "Tool " + std::to_string(i), false, i == 11 ? "Catches fish" : ""));
  bar->put(list);
  ASSERT_EQ(bar->fits, 10);
  EXPECT_EQ(bar->more->text, "+2");
  bar->toggle();
  ASSERT_TRUE(bar->opened);
  EXPECT_EQ(bar->listed, (std::vector<int>{10, 11}));
  EXPECT_EQ(bar->big_cells[0]->name(), "Pack10");
  EXPECT_EQ(bar->count->text, "12");
  bar->search->set_text("  FISH ");
  bar->fill();
  EXPECT_EQ(bar->listed, (std::vector<int>{3, 10}));  // from position 0, name and tooltip
  bar->search->set_text("nothing like it");
  bar->fill();
  EXPECT_TRUE(bar->listed.empty());
  EXPECT_EQ(bar->empty->text, "Nothing found");
  EXPECT_TRUE(bar->empty->visible());
  bar->toggle();
  EXPECT_EQ(bar->search->text(), "");
  // With everything in the bar the pane says so.
  bar->put(tools({1, 2}));
  bar->toggle();
  EXPECT_TRUE(bar->listed.empty());
  EXPECT_EQ(bar->empty->text, "Everything is in the bar above");
  // Switching the element off closes the pane and hides the bar.
  bar->enable(false);
  EXPECT_FALSE(bar->opened);
  EXPECT_FALSE(bar->bar->visible());
}

TEST_F(HotbarTest, ToggleNeedsToolsWhileClosed) {
  int told = 0;
  bar->toggled.connect([&] { ++told; });
  bar->toggle();
  EXPECT_FALSE(bar->opened);
  EXPECT_EQ(told, 0);
  bar->put(tools({1}));
  bar->toggle();
  EXPECT_TRUE(bar->opened);
  EXPECT_EQ(told, 1);
}

// The centre of a cell in the bar node's coordinates.
Vec2 centre(const Control* c) {
  Rect2 r = c->global_rect();
  return {r.x + r.w / 2, r.y + r.h / 2};
}

TEST_F(HotbarTest, DraggingSwapsCellsAndMovesABarToolIntoThePane) {
  std::vector<ToolRecord> list;
  for (Id i = 1; i <= 11; ++i) list.push_back(tool(i, "T" + std::to_string(i)));
  bar->put(list);
  tree.frame(1.0 / 60);
  // Onto another bar cell: swapped.
  bar->lift(bar->cells[0], centre(bar->cells[0]));
  bar->carry(centre(bar->cells[2]));
  EXPECT_TRUE(bar->cells[2]->target);
  bar->drop(centre(bar->cells[2]));
  EXPECT_EQ(bar->order[0], 3);
  EXPECT_EQ(bar->order[2], 1);
  EXPECT_FALSE(bar->cells[2]->target);
  EXPECT_FALSE(bar->dragging());
  // Onto an empty part of the open pane: the tool leaves its slot for position 11.
  bar->toggle();
  tree.frame(1.0 / 60);
  Rect2 pane = bar->pack->global_rect();
  Vec2 spot{pane.x + pane.w - 20, pane.y + pane.h - 12};
  ASSERT_EQ(bar->under(spot), nullptr);
  bar->lift(bar->cells[4], centre(bar->cells[4]));
  bar->drop(spot);
  ASSERT_EQ(bar->order.size(), 12u);
  EXPECT_EQ(bar->order[4], std::nullopt);
  EXPECT_EQ(bar->order[11], 5);
  // Dropped nowhere, nothing moves.
  auto before = bar->order;
  bar->lift(bar->cells[0], centre(bar->cells[0]));
  bar->drop({2, 600});
  EXPECT_EQ(bar->order, before);
  // A cancelled drag leaves no ghost.
  bar->lift(bar->cells[0], centre(bar->cells[0]));
  EXPECT_NE(bar->ghost, nullptr);
  bar->cancel_press();
  EXPECT_EQ(bar->ghost, nullptr);
  EXPECT_EQ(bar->order, before);
}

TEST_F(HotbarTest, APressAndReleaseOnACellUsesItsToolAndAMoveDrags) {
  bar->put(tools({1, 2}));
  tree.frame(1.0 / 60);
  Hotbar::Slot* c = bar->cells[1];
  c->gui_input(UiEvent::press({10, 10}), {10, 10});
  c->gui_input(UiEvent::release({12, 11}), {12, 11});
  EXPECT_EQ(asked, std::vector<std::optional<Id>>{2});
  c->gui_input(UiEvent::press({10, 10}), {10, 10});
  c->gui_input(UiEvent::motion({30, 10}), {30, 10});
  EXPECT_TRUE(bar->dragging());
  c->gui_input(UiEvent::release({30, 10}), {30, 10});
  EXPECT_FALSE(bar->dragging());
  EXPECT_EQ(asked.size(), 1u);  // a drag never equips
}

TEST_F(HotbarTest, ServerTextsAndCountsAreCapped) {
  std::vector<ToolRecord> list;
  for (Id i = 1; i <= static_cast<Id>(Hotbar::TOOLS_MOST) + 40; ++i) list.push_back(tool(i, "x"));
  list[0].name = std::string(5000, 'n');
  list[0].tooltip = std::string(3000, 't');
  list[1].icon = std::string(Hotbar::ICON_MOST + 1, '1');
  list.push_back(tool(1, "again"));  // a repeated id is taken once
  bar->put(list);
  EXPECT_EQ(bar->tools.size(), Hotbar::TOOLS_MOST);
  EXPECT_EQ(bar->tools.at(1).name.size(), Hotbar::NAME_MOST);
  EXPECT_EQ(bar->tools.at(1).tooltip.size(), Hotbar::TIP_MOST);
  EXPECT_TRUE(bar->tools.at(2).icon.empty());
  EXPECT_EQ(Hotbar::cut("ab\xC3\xA9", 3), "ab");  // never half a character
}

TEST_F(HotbarTest, AnIconIsAskedForOnceAndAFailureLeavesTheName) {
  int asks = 0;
  std::function<void(std::shared_ptr<const Image>)> later;
  bar->load = [&](const std::string&, std::function<void(std::shared_ptr<const Image>)> done) {
    ++asks;
    later = std::move(done);
  };
  ToolRecord t = tool(1, "Sword");
  t.icon = "rbxassetid://123456";
  EXPECT_EQ(bar->picture(t), nullptr);
  EXPECT_EQ(bar->picture(t), nullptr);
  EXPECT_EQ(asks, 1);
  later(nullptr);
  EXPECT_EQ(bar->picture(t), nullptr);
  EXPECT_EQ(asks, 1);
  ToolRecord u = tool(2, "Torch");
  u.icon = "rbxassetid://654321";
  bar->picture(u);
  later(std::make_shared<const Image>(Image{2, 2, 4, std::vector<std::uint8_t>(16, 255)}));
  EXPECT_NE(bar->picture(u), nullptr);
}

// ---- The tool feed ----

struct Place {
  Tree_ tree;
  void add(json op) { tree.apply(json::array({std::move(op)}), true); }
  json ref(long long id) { return json::array({"ref", id}); }
};

TEST(Belt, TheOwnPlayersToolsFromCharacterAndBackpack) {
  Place p;
  p.add({"new", 3, "Players", nullptr, json::object()});
  p.add({"new", 10, "Player", 3, {{"Name", "Pia"}, {"UserId", 77}, {"Character", p.ref(20)}}});
  p.add({"new", 11, "Player", 3, {{"Name", "Bot"}, {"UserId", 78}}});
  p.add({"new", 20, "Model", nullptr, {{"Name", "Pia"}}});
  p.add({"new", 12, "Backpack", 10, json::object()});
  p.add({"new", 32, "Tool", 12, {{"Name", "Torch"}, {"ToolTip", "Light"}, {"TextureId", "rbxassetid://5"}}});
  p.add({"new", 31, "Tool", 20, {{"Name", "Sword"}}});
  p.add({"new", 33, "Tool", 12, json::object()});
  p.add({"new", 40, "Backpack", 11, json::object()});
  p.add({"new", 41, "Tool", 40, {{"Name", "Not mine"}}});
  auto list = Belt::list(p.tree, 77);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 31);
  EXPECT_TRUE(list[0].equipped);
  EXPECT_EQ(list[1].name, "Torch");
  EXPECT_EQ(list[1].tooltip, "Light");
  EXPECT_EQ(list[1].icon, "rbxassetid://5");
  EXPECT_FALSE(list[1].equipped);
  EXPECT_EQ(list[2].name, "Tool");  // no Name
  // The sword goes back into the backpack: same id, not held.
  int seen = p.tree.tools;
  p.add({"par", 31, 12});
  EXPECT_NE(p.tree.tools, seen);
  list = Belt::list(p.tree, 77);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 31);
  EXPECT_FALSE(list[0].equipped);
  // Without a character only the backpack; without a backpack only the character.
  p.add({"set", 10, "Character", nullptr});
  EXPECT_EQ(Belt::list(p.tree, 77).size(), 3u);
  p.add({"del", 12});
  EXPECT_TRUE(Belt::list(p.tree, 77).empty());
  EXPECT_TRUE(Belt::list(p.tree, 5).empty());  // no such player
}

TEST(Belt, NoOwnRowNoToolsAndTheFeedPutsOnChange) {
  test::headless_ui();
  test::fit_insets(1280, 720);
  Main main{{}};
  Tree_ tree;
  main.dm = &tree;
  SceneTree scene;
  auto* bar = scene.root()->add<Hotbar>();
  auto* belt = scene.root()->add<Belt>();
  belt->main = &main;
  belt->bar = bar;
  tree.apply(json::array({json::array({"new", 10, "Player", nullptr, {{"Name", "Nobody"}}}),
                          json::array({"new", 12, "Backpack", 10, json::object()}),
                          json::array({"new", 13, "Tool", 12, {{"Name", "Stick"}}})}),
             true);
  // A Player without a user id is not taken for the own one before the own row exists.
  EXPECT_EQ(belt->uid(), std::nullopt);
  scene.frame(1.0 / 60);
  EXPECT_TRUE(bar->tools.empty());
  main.you = 4;
  main.players = {{4, 0, 0, "Pia", 0LL, 100}};
  scene.frame(1.0 / 60);
  EXPECT_EQ(bar->tools.size(), 1u);  // the own row's uid 0 names the Player without one
  tree.apply(json::array({json::array({"new", 14, "Tool", 12, {{"Name", "Stone"}}})}), true);
  scene.frame(1.0 / 60);
  EXPECT_EQ(bar->tools.size(), 2u);
  Insets::reset();
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(Belt, TheFirstPlayerReceivedForAUserIdIsTheOwnOne) {
  using nlohmann::json;
  Tree_ tree;
  Index index(&tree);
  json ops = json::array({
      json::array({"new", 900, "Player", nullptr, {{"UserId", 7}}}),
      json::array({"new", 901, "Backpack", 900, json::object()}),
      json::array({"new", 902, "Tool", 901, {{"Name", "Kept"}}}),
      json::array({"new", 100, "Player", nullptr, {{"UserId", 7}}}),  // a later one, lower id
  });
  index.take(ops);
  tree.apply(ops, true);
  const auto arrived = index.list("Player");
  auto list = Belt::list(tree, 7, &arrived);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Kept");
  EXPECT_TRUE(Belt::list(tree, 7).empty());  // without the order: the lowest id, which has none
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The interface root's routing for the bar: digits, the grave accent, Escape, the pane fading the
// chat window and moving the player list aside, and the pointer left free while it is open.
TEST(HotbarUi, KeysThePaneAndItsNeighbours) {
  test::headless_ui();
  Settings::reset();
  test::fit_insets(1280, 720);
  {
    SceneTree tree;
    Main m{{}};
    m.hello = true;
    m.you = 1;
    m.players = {{1, 0, 0, "me", std::nullopt, 100}};
    auto* ui = tree.root()->add<UI>();
    m.ui = ui;
    ui->setup(&m);
    ui->joined();
    ui->belt->bar = nullptr;  // no tree: the bar is filled by hand
    std::vector<std::optional<Id>> asked;
    ui->hotbar->equip = [&](std::optional<Id> id) { asked.push_back(id); };
    EXPECT_FALSE(ui->key(UI::KEY_GRAVE));  // nothing to open: left to the game
    std::vector<ToolRecord> list;
    for (Id i = 1; i <= 10; ++i) list.push_back(tool(i, "T" + std::to_string(i)));
    ui->hotbar->put(list);
    EXPECT_TRUE(ui->key(UI::KEY_1));
    EXPECT_TRUE(ui->key(UI::KEY_0));  // the tenth slot
    EXPECT_EQ(asked, (std::vector<std::optional<Id>>{1, 10}));
    EXPECT_FALSE(ui->system_cursor());
    EXPECT_TRUE(ui->key(UI::KEY_GRAVE));
    EXPECT_TRUE(ui->hotbar->opened);
    EXPECT_TRUE(ui->system_cursor());  // the open pane keeps the pointer free
    tree.frame(1.0 / 60);
    ASSERT_TRUE(ui->pane_over(ui->chat_window));  // the pane reaches over the chat at the left
    for (int i = 0; i < 30; ++i) ui->tick(1.0 / 60);
    EXPECT_LT(ui->chat_window->opacity, 0.05f);
    EXPECT_TRUE(ui->early(UiEvent::key_press(0, UI::KEY_ESCAPE)));
    EXPECT_FALSE(ui->hotbar->opened);
    for (int i = 0; i < 30; ++i) ui->tick(1.0 / 60);
    EXPECT_GT(ui->chat_window->opacity, 0.95f);
    ui->hotbar->search->grab_focus();
    EXPECT_FALSE(ui->blocking());  // the field only counts while the pane is open
    ui->hotbar->search->release_focus();
    ui->key(UI::KEY_GRAVE);
    ui->hotbar->search->grab_focus();
    EXPECT_TRUE(ui->blocking());
    ui->hotbar->search->release_focus();
    m.ui = nullptr;
  }
  Insets::reset();
  Settings::reset();
}

}  // namespace
}  // namespace kiv
