// The data-store panel's value rules without a server: the texts of values and paths, the value
// tree (order, folding, searching, differences and removed entries, its bounds), what an edit
// sends, and the panel's keyboard over rows it is given.
#include <gtest/gtest.h>

#include <filesystem>

#include "dev/data_panel.h"
#include "dev/dev_desk.h"
#include "dev/dev_type.h"
#include "dev/field.h"
#include "dev/hold.h"
#include "dev/store_edit.h"
#include "dev/store_text.h"
#include "dev/store_tree.h"
#include "platform/control_tree.h"
#include "platform/input.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(StoreText, ValuesAndPaths) {
  struct Case {
    json v;
    std::string text, cell;
  };
  const std::vector<Case> cases = {
      {nullptr, "nil", "nil"},
      {5, "5", "5"},
      {2.0, "2", "2"},
      {2.5, "2.5", "2.5"},
      {1e15, "1e+15", "1e+15"},  // past whole-number range: the value's own text
      {true, "true", "true"},
      {"hi\n\"x\"", "hi\n\"x\"", "\"hi\\n\\\"x\\\"\""},
      {json::object({{"a", 1}, {"b", 2}}), "{\"a\":1,\"b\":2}", "{2}"},
      {json::array({1, 2, 3}), "[1,2,3]", "[3]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoreText::short_text(c.v), c.text) << c.v.dump();
    EXPECT_EQ(StoreText::cell(c.v).text, c.cell) << c.v.dump();
  }
  EXPECT_EQ(StoreText::cell("x").colour, DevType::GOOD);
  EXPECT_EQ(StoreText::cell(false).colour, DevType::PINK);
  EXPECT_EQ(StoreText::cell(json::array()).colour, DevType::DIM);
  EXPECT_EQ(StoreText::cell(3).colour, DevType::BLUE);

  // List positions show from 1; the path key keeps them as sent (from 0).
  const json path = {"Data", "Items", 0, "Name"};
  EXPECT_EQ(StoreText::path_text(path), "Data.Items[1].Name");
  EXPECT_EQ(StoreText::path_key(path), "\tData\tItems\t0\tName");
  EXPECT_EQ(StoreText::path_key(json::array()), "");
  EXPECT_EQ(StoreText::date(0), "?");
  EXPECT_EQ(StoreText::clock(1767225600123).size(), 12u);
  EXPECT_EQ(StoreText::clock(1767225600123).substr(8), ".123");

  // A long text is cut for display only, at a character boundary.
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "é";
  const std::string shown = StoreText::cell(long_text).text;
  EXPECT_EQ(DevType::length(shown), StoreText::MOST_SHOWN + 1);
  EXPECT_EQ(shown.substr(shown.size() - 3), "…");
}

std::vector<std::string> labels(const std::vector<StoreTree::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.cells[0].text);
  return out;
}

const json VALUE = {{"name", "Ann"},
                    {"Item10", 1},
                    {"item2", 2},
                    {"Bag", {{"gold", 5}, {"gems", json::array({"ruby", "jade"})}}},
                    {"empty", json::object()}};

TEST(StoreTree, OrderFoldingAndTopValues) {
  // Natural order ignoring case; the top level's containers are unfolded by default, those below
  // them folded.
  auto rows = StoreTree::build(VALUE, {}, {}, "");
  EXPECT_EQ(labels(rows),
            (std::vector<std::string>{"▾ Bag", "  ▸ gems", "    gold", "  empty", "  item2", "  Item10", "  name"}));
  EXPECT_TRUE(rows[0].container);
  EXPECT_FALSE(rows[3].container);  // an empty map is a leaf
  EXPECT_EQ(rows[0].cells[1].text, "{2}");
  rows = StoreTree::build(VALUE, {}, {{"\tBag", false}}, "");
  EXPECT_EQ(labels(rows)[0], "▸ Bag");
  EXPECT_EQ(rows.size(), 5u);

  // Unfolding by choice, lists counting from 1 in labels, paths from 0.
  StoreTree::Folds folds{{"\tBag\tgems", true}};
  rows = StoreTree::build(VALUE, {}, folds, "");
  EXPECT_EQ(labels(rows)[0], "▾ Bag");
  EXPECT_EQ(labels(rows)[1], "  ▾ gems");
  EXPECT_EQ(labels(rows)[2], "      [1]");
  EXPECT_EQ(rows[2].path, json({"Bag", "gems", 0}));
  EXPECT_EQ(rows[3].cells[1].text, "\"jade\"");

  // A value without children is one row.
  for (const json& v : {json(7), json("x"), json::object(), json::array()}) {
    rows = StoreTree::build(v, {}, {}, "");
    ASSERT_EQ(rows.size(), 1u) << v.dump();
    EXPECT_EQ(rows[0].cells[0].text, "(value)");
  }
}

TEST(StoreTree, DifferencesAndRemovedEntries) {
  StoreTree::Diffs diffs;
  diffs["\tBag\tgold"] = {{"path", {"Bag", "gold"}}, {"there", "4"}, {"here", 5}};
  diffs["\tBag\tsilver"] = {{"path", {"Bag", "silver"}}, {"there", "9"}, {"here", nullptr}};
  diffs["\tname"] = {{"path", {"name"}}, {"there", nullptr}, {"here", "Ann"}};
  auto rows = StoreTree::build(VALUE, diffs, {{"\tBag", true}}, "");
  // A container with a difference below it is amber, its leaf and label too, with the
  // platform's value beside; a new entry shows "not there".
  ASSERT_EQ(rows[0].cells[0].text, "▾ Bag");
  EXPECT_EQ(rows[0].cells[1].colour, DevType::WARN);
  EXPECT_NE(rows[0].cells[0].colour, DevType::WARN);
  const auto gold = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.path == json({"Bag", "gold"}); });
  ASSERT_NE(gold, rows.end());
  EXPECT_EQ(gold->cells[0].colour, DevType::WARN);
  EXPECT_EQ(gold->cells[2].text, "4");
  const auto name = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.path == json({"name"}); });
  EXPECT_EQ(name->cells[2].text, "not there");
  // The removed entry shows beneath its map, after its children, only while nothing is searched.
  const auto silver = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.removed; });
  ASSERT_NE(silver, rows.end());
  EXPECT_EQ(silver->cells[1].text, "removed");
  EXPECT_EQ(silver->cells[2].text, "9");
  EXPECT_EQ(silver - rows.begin(), 3);  // gems, gold, then silver
  rows = StoreTree::build(VALUE, diffs, {{"\tBag", true}}, "o");
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](auto& r) { return r.removed; }));
}

TEST(StoreTree, SearchShowsMatchesWithTheirAncestorsAndBelowMatchingLabels) {
  // A matching leaf brings its ancestors, unfolded while searching.
  auto rows = StoreTree::build(VALUE, {}, {}, "  JADE ");
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"▾ Bag", "  ▾ gems", "      [2]"}));
  // A matching label shows everything below it.
  rows = StoreTree::build(VALUE, {}, {}, "gem");
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"▾ Bag", "  ▾ gems", "      [1]", "      [2]"}));
  EXPECT_TRUE(StoreTree::build(VALUE, {}, {}, "zzz").empty());
}

TEST(StoreTree, BuildingIsBounded) {
  json deep = 1;
  for (int i = 0; i < 60; ++i) deep = json::array({deep});
  StoreTree::Folds all;
  json path = json::array();
  for (int i = 0; i < 60; ++i) {
    path.push_back(0);
    all[StoreText::path_key(path)] = true;
  }
  auto rows = StoreTree::build(deep, {}, all, "");
  EXPECT_EQ(rows.size(), std::size_t(StoreTree::MOST_DEPTH));
  json wide = json::array();
  for (std::size_t i = 0; i < StoreTree::MOST_CHILDREN + 10; ++i) wide.push_back(i);
  rows = StoreTree::build(wide, {}, {}, "");
  ASSERT_EQ(rows.size(), StoreTree::MOST_CHILDREN + 1);
  EXPECT_NE(rows.back().cells[0].text.find("10 more"), std::string::npos);
}

TEST(StoreEdit, WhatEditsSend) {
  const json v = {{"Cash", 5}, {"Name", "Ann"}, {"Items", {"a", "b", "c"}}, {"Bag", {{"x", 1}}}};
  struct Case {
    json path;
    bool adding;
    std::string start, input;
    json sent_path;
    std::string sent, why;
  };
  const std::vector<Case> cases = {
      // Editing: a number, a text typed plainly or in quotes, a map as compact JSON.
      {{"Cash"}, false, "5", "7", {"Cash"}, "7", ""},
      {{"Name"}, false, "Ann", "hello", {"Name"}, "\"hello\"", ""},
      {{"Name"}, false, "Ann", "\"hello\"", {"Name"}, "\"hello\"", ""},
      {{"Name"}, false, "Ann", "\"", {"Name"}, "\"\\\"\"", ""},
      {{"Bag"}, false, "{\"x\":1}", "{\"x\":2}", {"Bag"}, "{\"x\":2}", ""},
      // Adding to a list appends at its end; on a leaf, into the leaf's container.
      {{"Items"}, true, "", "\"d\"", {"Items", 3}, "\"d\"", ""},
      {{"Items", 1}, true, "", "5", {"Items", 3}, "5", ""},
      {{"Bag"}, true, "", " y = {\"z\": 1} ", {"Bag", "y"}, "{\"z\": 1}", ""},
      {{"Cash"}, true, "", "Gems = 3", {"Gems"}, "3", ""},
      {json::array(), true, "", "Level=2=3", {"Level"}, "2=3", ""},
      {{"Bag"}, true, "", "no equals sign", {"Bag"}, "", "name = value"},
  };
  for (const Case& c : cases) {
    const auto b = StoreEdit::begin(v, c.path, c.adding);
    EXPECT_EQ(b.text, c.start) << c.path.dump();
    EXPECT_EQ(b.hint, c.adding ? StoreEdit::ADD_HINT : StoreEdit::EDIT_HINT);
    const auto p = StoreEdit::commit(v, b, c.input);
    EXPECT_EQ(p.why, c.why) << c.input;
    if (!c.why.empty()) continue;
    EXPECT_EQ(p.path, c.sent_path) << c.input;
    EXPECT_EQ(p.text, c.sent) << c.input;
  }
  // Steps: a text holding JSON goes unchanged, anything else as its JSON form.
  EXPECT_EQ(StoreEdit::step_value("5"), "5");
  EXPECT_EQ(StoreEdit::step_value("{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(StoreEdit::step_value("hello"), "\"hello\"");
  EXPECT_EQ(StoreEdit::step_value(json(3)), "3");
  EXPECT_EQ(StoreEdit::step_path(".Data..Items.0."), json({"Data", "Items", "0"}));
}

// The panel on a desk without a server: requests fail, so the rows here are the test's.
class DataKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    dir = std::filesystem::temp_directory_path() / ("kiv-data-keys-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    root = tree.root()->add<Layer>(1, "Root");
    desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->fit({960, 540}, 1, 960);
    auto made = std::make_unique<DataPanel>();
    made->id = "store";
    panel = static_cast<DataPanel*>(desk->put(std::move(made)));
    panel->start();
    panel->set_visible(true);
    ControlTree::layout(root, {960, 540});
  }
  void TearDown() override {
    if (Control* f = Control::focused()) f->release_focus();
    std::filesystem::remove_all(dir);
  }
  UiEvent key(int physical, std::uint16_t mods = 0) {
    UiEvent e;
    e.kind = UiEvent::Kind::key;
    e.device = UiEvent::Device::keyboard;
    e.pressed = true;
    e.physical = physical;
    e.modifiers = mods;
    return e;
  }
  void give_value(const json& v) {
    panel->key = {{"kind", "d"}, {"store", "S"}, {"scope", "global"}, {"key", "k"}, {"state", "changed"}};
    panel->details = {{"has", true}, {"value", v}};
    panel->show_tab("value");
  }
  std::filesystem::path dir;
  SceneTree tree;
  Layer* root = nullptr;
  DevDesk* desk = nullptr;
  DataPanel* panel = nullptr;
};

constexpr int TAB = 43, LEFT = 80, RIGHT = 79, UP = 82, DOWN = 81, HOME = 74, END = 77, ESC = 41, ENTER = 40;

TEST_F(DataKeys, ListsTakeTheKeyboardAndMoveBetweenThemselves) {
  const int typing = DevType::typing;
  panel->focus_side(0);
  EXPECT_TRUE(panel->hold->has_focus());
  EXPECT_EQ(DevType::typing, typing + 1);  // the host's hot keys stay off
  EXPECT_EQ(panel->side, 0);
  // Tab wraps forwards and backwards; Left stops at the stores.
  for (int want : {1, 2, 0}) {
    panel->pressed(key(TAB));
    EXPECT_EQ(panel->side, want);
  }
  panel->pressed(key(TAB, kModShift));
  EXPECT_EQ(panel->side, 2);
  panel->pressed(key(LEFT));
  panel->pressed(key(LEFT));
  panel->pressed(key(LEFT));
  EXPECT_EQ(panel->side, 0);

  // Moving within the stores: by one, to the ends, never past them.
  for (int i = 0; i < 5; ++i) panel->store_rows.push_back({{"kind", "d"}, {"store", "S" + std::to_string(i)}});
  panel->stores_table->set_count(5);
  panel->pressed(key(DOWN));
  EXPECT_EQ(panel->stores_table->sel, 0);
  panel->pressed(key(END));
  EXPECT_EQ(panel->stores_table->sel, 4);
  panel->pressed(key(DOWN));
  EXPECT_EQ(panel->stores_table->sel, 4);
  panel->pressed(key(HOME));
  EXPECT_EQ(panel->stores_table->sel, 0);
  panel->pressed(key(UP));
  EXPECT_EQ(panel->stores_table->sel, 0);

  // Right into an empty keys list selects nothing; from a list with rows into one with rows,
  // the first row.
  panel->pressed(key(RIGHT));
  EXPECT_EQ(panel->side, 1);
  EXPECT_EQ(panel->keys_table->sel, -1);

  // Escape: first the search, then the keyboard.
  panel->focus_side(0);
  panel->stores_find->set_text("Pla");
  panel->pressed(key(ESC));
  EXPECT_EQ(panel->stores_find->text(), "");
  EXPECT_TRUE(panel->hold->has_focus());
  panel->pressed(key(ESC));
  EXPECT_FALSE(panel->hold->has_focus());
  EXPECT_EQ(DevType::typing, typing);

  // A printable character goes into the focused list's search field.
  panel->focus_side(1);
  UiEvent t;
  t.kind = UiEvent::Kind::text;
  t.text = "P";
  panel->pressed(t);
  EXPECT_EQ(panel->keys_find->text(), "P");
  EXPECT_TRUE(panel->keys_find->has_focus());
}

TEST_F(DataKeys, TheSheetFoldsWithTheArrowsAndEditsLeaves) {
  give_value(VALUE);
  panel->focus_side(2);
  ASSERT_EQ(panel->rows.size(), 7u);
  panel->pressed(key(DOWN));
  ASSERT_EQ(panel->sheet->sel, 0);
  EXPECT_EQ(panel->remembered, json({"Bag"}));
  panel->pressed(key(LEFT));  // Bag is unfolded: folds
  ASSERT_EQ(panel->rows.size(), 5u);
  panel->pressed(key(RIGHT));  // and unfolds again
  ASSERT_EQ(panel->rows.size(), 7u);
  panel->pressed(key(DOWN));  // gems, folded
  panel->pressed(key(RIGHT));
  ASSERT_EQ(panel->rows.size(), 9u);
  panel->pressed(key(LEFT));  // folds gems
  ASSERT_EQ(panel->rows.size(), 7u);
  EXPECT_EQ(panel->sheet->sel, 1);
  panel->pressed(key(LEFT));  // gems is folded: up to its parent
  EXPECT_EQ(panel->sheet->sel, 0);
  EXPECT_EQ(panel->remembered, json({"Bag"}));

  // Enter on a leaf opens the editor with its text; losing the focus drops the edit.
  panel->pressed(key(END));
  EXPECT_EQ(panel->remembered, json({"name"}));
  panel->pressed(key(ENTER));
  ASSERT_TRUE(panel->edit);
  EXPECT_TRUE(panel->editor->visible());
  EXPECT_EQ(panel->editor->text(), "Ann");
  EXPECT_TRUE(panel->editor->has_focus());
  panel->focus_side(2);
  EXPECT_FALSE(panel->edit);
  EXPECT_FALSE(panel->editor->visible());

  // Insert adds; outside a list an entry without "=" is refused and nothing is sent.
  panel->pressed(key(73));
  ASSERT_TRUE(panel->edit);
  EXPECT_TRUE(panel->edit->begun.adding);
  EXPECT_EQ(panel->edit->begun.path, json::array());
  panel->commit("no name");
  EXPECT_FALSE(panel->edit);
  EXPECT_FALSE(panel->busy());
}

TEST_F(DataKeys, TheActionStripFollowsTheTabAndTheKey) {
  using V = std::vector<std::string>;
  panel->show_tab("value");
  EXPECT_EQ(panel->action_ids(), V{"forget_all"});
  panel->store = {{"kind", "d"}, {"store", "S"}, {"scope", "global"}};
  panel->key = {{"kind", "d"}, {"store", "S"}, {"scope", "global"}, {"key", "k"}, {"state", "cloud"}};
  panel->show_tab("value");
  // A key that only the platform has offers no "forget key".
  EXPECT_EQ(panel->action_ids(), (V{"edit", "add", "delete", "copy", "reload", "fold", "forget_store", "forget_all"}));
  panel->key["state"] = "changed";
  panel->show_tab("log");
  EXPECT_EQ(panel->action_ids(), (V{"clear", "forget_key", "forget_store", "forget_all"}));
}

}  // namespace
}  // namespace kiv
