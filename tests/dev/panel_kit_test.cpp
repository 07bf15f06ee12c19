// The panel kit's controls: the table's scrolling arithmetic, columns and virtual rows, the
// wrapping button bar, and the focus count of developer text fields.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "dev/bar.h"
#include "dev/field.h"
#include "dev/table.h"
#include "platform/canvas_layer.h"
#include "platform/input.h"
#include "platform/node.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

// Ten rows fit under the title row.
std::unique_ptr<Table> ten_row_table(int count) {
  auto t = std::make_unique<Table>(std::vector<Table::Col>{{"Name", 0}});
  t->set_size({300, DevType::ROW * 11});
  t->layout();
  t->set_count(count);
  return t;
}

TEST(Table, ScrollArithmetic) {
  auto t = ten_row_table(100);
  EXPECT_EQ(t->fits(), 10);
  EXPECT_EQ(t->last(), 90);
  t->show_row(50);
  EXPECT_EQ(t->top, 47);
  t->show_row(52);  // already in view
  EXPECT_EQ(t->top, 47);
  t->show_row(99);
  EXPECT_EQ(t->top, 90);
  t->show_row(0);
  EXPECT_EQ(t->top, 0);
  // Fewer rows than fit: nothing to scroll. One row always fits.
  t->set_count(4);
  EXPECT_EQ(t->last(), 0);
  t->set_size({300, 10});
  EXPECT_EQ(t->fits(), 1);
  // A shrinking count brings `top` back in range; `follow` keeps the end in view.
  auto f = ten_row_table(100);
  f->top = 80;
  f->set_count(50);
  EXPECT_EQ(f->top, 40);
  f->follow = true;
  f->set_count(120);
  EXPECT_EQ(f->top, 110);
  EXPECT_EQ(f->at(DevType::ROW * 0.5f), -1);  // the title row
  EXPECT_EQ(f->at(DevType::ROW * 1.5f), 110);
  EXPECT_EQ(f->at(DevType::ROW * 10.5f), 119);
}

TEST(Table, OnlyTheRowsInViewAreAskedFor) {
  std::set<int> asked;
  auto t = ten_row_table(1000000);
  t->row = [&](int i) {
    asked.insert(i);
    return std::vector<Table::Cell>{Table::Cell("row " + std::to_string(i))};
  };
  t->top = 5000;
  CanvasLayer layer(0);
  t->draw(layer);
  // The ten that fit and one partly shown below them.
  EXPECT_EQ(asked.size(), 11u);
  EXPECT_EQ(*asked.begin(), 5000);
  EXPECT_EQ(*asked.rbegin(), 5010);
}

TEST(Table, WheelAndBar) {
  auto t = ten_row_table(100);
  // The wheel at either end is left for an enclosing scroll area.
  EXPECT_FALSE(t->gui_input(UiEvent::wheel({50, 50}, {0, 1}), {50, 50}));
  EXPECT_TRUE(t->gui_input(UiEvent::wheel({50, 50}, {0, -1}), {50, 50}));
  EXPECT_EQ(t->top, 3);
  UiEvent fine = UiEvent::wheel({50, 50}, {0, -1});
  fine.modifiers = kModCtrl;
  t->follow = true;
  t->gui_input(fine, {50, 50});
  EXPECT_EQ(t->top, 4);
  EXPECT_FALSE(t->follow);
  t->top = 90;
  EXPECT_FALSE(t->gui_input(UiEvent::wheel({50, 50}, {0, -1}), {50, 50}));
  // Dragging the bar: a press at the right edge, then motion sets `top` along the list.
  const float x = t->size().x - 3;
  EXPECT_TRUE(t->gui_input(UiEvent::press({x, 40}), {x, 40}));
  EXPECT_TRUE(t->dragging());
  const float mid = DevType::ROW + (t->size().y - 2 * DevType::ROW) / 2;
  t->gui_input(UiEvent::motion({x, mid}), {x, mid});
  EXPECT_EQ(t->top, 45);
  t->gui_input(UiEvent::motion({x, 100000}), {x, 100000});
  EXPECT_EQ(t->top, 90);
  t->gui_input(UiEvent::release({x, 0}), {x, 0});
  EXPECT_FALSE(t->dragging());
}

TEST(Table, PressesPickRowsAndSortColumns) {
  auto t = ten_row_table(100);
  t->cols = {{"Name", 10}, {"Size", 6, true}};
  t->top = 20;
  int picked = -1, sorted = -2;
  float picked_x = 0;
  t->picked.connect([&](int i, float x, UiEvent) { picked = i, picked_x = x; });
  t->sorted.connect([&](int c) { sorted = c; });
  const float row3 = DevType::ROW * 3.5f;
  t->gui_input(UiEvent::press({30, row3}), {30, row3});
  EXPECT_EQ(picked, 22);
  EXPECT_EQ(picked_x, 30);
  const float size_col = t->lanes()[1].first + 2;
  t->gui_input(UiEvent::press({size_col, 3}), {size_col, 3});
  EXPECT_EQ(sorted, 1);
  EXPECT_FALSE(t->down);
  t->gui_input(UiEvent::press({size_col, 3}), {size_col, 3});
  EXPECT_TRUE(t->down);
  t->gui_input(UiEvent::press({10, 3}), {10, 3});
  EXPECT_EQ(t->sort, 0);
  EXPECT_FALSE(t->down);
}

TEST(Table, NarrowTablesHideRightAlignedColumnsFromTheEnd) {
  Table t({{"Name", 0}, {"Kind", 8, true}, {"Count", 6, true}, {"Size", 6, true}});
  const float cw = DevType::cw;
  // Wide: every column shown; the flexible one takes the rest.
  t.set_size({DevType::PAD + 8 + cw * 200, 100});
  auto wide = t.lanes();
  for (const auto& l : wide) EXPECT_GT(l.second, 0);
  EXPECT_FLOAT_EQ(wide[1].second, 8 * cw);
  // Narrow: right-aligned columns go from the right end until the flexible one has room,
  // never the first column, never the sorted one.
  t.set_size({DevType::PAD + 8 + cw * 38, 100});
  auto narrow = t.lanes();
  EXPECT_GT(narrow[0].second, 0);
  EXPECT_GT(narrow[1].second, 0);
  EXPECT_EQ(narrow[2].second, 0);
  EXPECT_EQ(narrow[3].second, 0);
  t.sort = 3;
  auto sorted = t.lanes();
  EXPECT_GT(sorted[3].second, 0);
  EXPECT_EQ(sorted[2].second, 0);
  EXPECT_EQ(sorted[1].second, 0);
  t.set_size({50, 100});
  EXPECT_GT(t.lanes()[0].second, 0);
}

TEST(Bar, WrapsAndPresses) {
  Bar bar;
  const float cw = DevType::cw;
  bar.set_size({cw * 12 + 30, 0});
  bar.fill({{"a", "aaaa"}, {"b", "bbbb", true}, {"c", "cccccccc"}});
  ASSERT_EQ(bar.spots().size(), 3u);
  EXPECT_EQ(bar.spots()[0], (Rect2{0, 0, 4 * cw + 10, DevType::ROW + 1}));
  EXPECT_EQ(bar.spots()[1].x, 4 * cw + 12);
  // The third would cross the right edge: a new line.
  EXPECT_EQ(bar.spots()[2], (Rect2{0, DevType::ROW + 2, 8 * cw + 10, DevType::ROW + 1}));
  EXPECT_EQ(bar.content_min_size().y, 2 * (DevType::ROW + 2));
  std::string got;
  bar.pressed.connect([&](std::string id) { got = std::move(id); });
  const Vec2 on_c{5, DevType::ROW + 5};
  EXPECT_TRUE(bar.gui_input(UiEvent::press(on_c), on_c));
  EXPECT_EQ(got, "c");
  EXPECT_FALSE(bar.gui_input(UiEvent::press({cw * 12 + 25, 3}), {cw * 12 + 25, 3}));
  // A button wider than the bar still starts its own line, as the first of it.
  bar.fill({{"x", std::string(40, 'x')}});
  EXPECT_EQ(bar.spots()[0].x, 0);
  EXPECT_EQ(bar.content_min_size().y, DevType::ROW + 2);
}

TEST(Field, TheFocusCountFollowsTheFocus) {
  DevType::typing = 0;
  SceneTree tree;
  Node& root = *tree.root();
  auto* a = root.add<Field>("hint");
  auto* b = root.add<Field>();
  int left = 0, moves = 0;
  a->left_.connect([&] { ++left; });
  a->up_down.connect([&](int d) { moves += d; });
  a->grab_focus();
  EXPECT_EQ(DevType::typing, 1);
  b->grab_focus();  // the focus moves: still one
  EXPECT_EQ(DevType::typing, 1);
  EXPECT_EQ(left, 1);
  a->grab_focus();
  // Up and Down are the panel's; Escape lets the focus go. All three are taken.
  EXPECT_TRUE(a->gui_input(UiEvent::key_press((1 << 30) | 82, 82), {}));
  EXPECT_TRUE(a->gui_input(UiEvent::key_press((1 << 30) | 81, 81), {}));
  EXPECT_TRUE(a->gui_input(UiEvent::key_press((1 << 30) | 81, 81), {}));
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(a->gui_input(UiEvent::key_press(27, 41), {}));
  EXPECT_EQ(DevType::typing, 0);
  EXPECT_FALSE(a->has_focus());
  // A focused field that leaves takes its one with it.
  b->grab_focus();
  EXPECT_EQ(DevType::typing, 1);
  auto gone = root.remove_child(b);
  EXPECT_EQ(DevType::typing, 0);
  EXPECT_FALSE(static_cast<Field*>(gone.get())->has_focus());
  // Freed while focused, outside a tree: the same.
  Node loose;
  auto* c = loose.add<Field>();
  c->grab_focus();
  EXPECT_EQ(DevType::typing, 1);
  loose.remove_child(c).reset();
  EXPECT_EQ(DevType::typing, 0);
}

}  // namespace
}  // namespace kiv
