// The control toolkit headless: layout arithmetic of nested containers, anchors, input routing
// through mouse filters and hooks, focus and typing, and easing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/control_tree.h"
#include "platform/grid_container.h"
#include "platform/margin_container.h"
#include "platform/scroll_container.h"
#include "platform/text_field.h"
#include "platform/tooltip.h"
#include "platform/tween.h"

namespace kiv {
namespace {

// The child's only setting is its minimum size, so whatever else a test reads from its rect was
// decided by the container around it.
Control* fixed(Node* parent, Vec2 least) {
  auto* c = parent->add<Control>();
  c->custom_min_size = least;
  return c;
}

TEST(Controls, NestedBoxesShareSpareRoomByStretch) {
  Layer root;
  auto* outer = root.add<MarginContainer>();
  outer->cover();
  // The margins leave the column 400 − 20 by 300 − 40, which is the 380 by 260 expected below,
  // starting at (10, 20).
  outer->margins = Edges{10, 20, 10, 20};
  auto* column = outer->add<BoxContainer>(true);
  column->constant_overrides["separation"] = 5;
  auto* top = fixed(column, {0, 30});
  auto* row = column->add<BoxContainer>(false);
  // Only the row expands downwards, so it takes all the height left over: 260 less 30 for the top
  // and 5 for the gap is 225.
  row->expand_v = true;
  row->constant_overrides["separation"] = 4;
  auto* a = fixed(row, {50, 10});
  auto* b = fixed(row, {20, 10});
  b->expand_h = true;
  auto* c = fixed(row, {20, 10});
  c->expand_h = true;
  c->stretch = 3;
  auto* hidden = fixed(row, {500, 500});
  // At 500 wide this child would burst the row if it counted. It must add neither its minimum nor
  // a gap, which is why the three visible children have just two gaps of 4.
  hidden->set_visible(false);

  ControlTree::layout(&root, {400, 300});
  EXPECT_EQ(outer->rect(), Rect2(0, 0, 400, 300));
  EXPECT_EQ(column->rect(), Rect2(10, 20, 380, 260));
  EXPECT_EQ(top->rect(), Rect2(0, 0, 380, 30));
  EXPECT_EQ(row->rect(), Rect2(0, 35, 380, 225));
  // 380 wide less 90 of minimums and 8 of gaps leaves 282: one quarter and three quarters.
  EXPECT_EQ(a->rect(), Rect2(0, 0, 50, 225));
  // Spare room is added on top of the minimum, not shared out in its place: b gets 20 + 70.5 =
  // 90.5 and c gets 20 + 211.5 = 231.5. With a's 50 and the gaps that comes to exactly 380.
  EXPECT_FLOAT_EQ(b->size().x, 20 + 282 / 4.0f);
  EXPECT_FLOAT_EQ(c->position().x, 50 + 4 + b->size().x + 4);
  EXPECT_FLOAT_EQ(c->size().x, 20 + 282 * 3 / 4.0f);
  // The row's minimum counts only visible children.
  EXPECT_EQ(row->min_size(), Vec2(98, 10));
  // Minimums add up through the nesting: the row's 98 plus side margins gives 118 wide, and 30 + 5
  // + 10 plus the upper and lower margins gives 85 high.
  EXPECT_EQ(outer->min_size(), Vec2(98 + 20, 30 + 5 + 10 + 40));
}

TEST(Controls, BoxAlignsWhenNothingExpands) {
  Layer root;
  auto* row = root.add<BoxContainer>(false);
  row->cover();
  row->constant_overrides["separation"] = 0;
  row->align = BoxContainer::Align::center;
  auto* a = fixed(row, {40, 10});
  ControlTree::layout(&root, {100, 20});
  // The spare width is 100 − 40 = 60, and centring puts half of it before the child. Alignment
  // acts along the row only; across it the child still fills the full 20.
  EXPECT_EQ(a->rect(), Rect2(30, 0, 40, 20));
  row->align = BoxContainer::Align::end;
  // The new alignment is applied by another layout pass, which now puts all 60 of the spare width
  // in front.
  ControlTree::layout(&root, {100, 20});
  EXPECT_EQ(a->position().x, 60);
}

TEST(Controls, GridColumnsTakeWidestChildAndShareSpare) {
  Layer root;
  auto* grid = root.add<GridContainer>();
  grid->cover();
  grid->columns = 2;
  grid->constant_overrides["h_separation"] = 10;
  grid->constant_overrides["v_separation"] = 2;
  auto* a = fixed(grid, {30, 10});
  auto* b = fixed(grid, {20, 14});
  b->expand_h = true;
  auto* c = fixed(grid, {50, 5});
  // The columns need 50 and 20 plus a gap of 10, so 120 of the 200 is spare. Only b expands, so
  // its column gets all of it and becomes 140 wide.
  ControlTree::layout(&root, {200, 100});
  EXPECT_EQ(grid->min_size(), Vec2(50 + 10 + 20, 14 + 2 + 5));
  EXPECT_EQ(a->rect(), Rect2(0, 0, 50, 14));
  EXPECT_EQ(b->rect(), Rect2(60, 0, 140, 14));
  // The rows keep their minimum heights, 14 and 5, although the grid is 100 high. The second row
  // starts at 14 + 2 = 16.
  EXPECT_EQ(c->rect(), Rect2(0, 16, 50, 5));
}

TEST(Controls, AnchorsFollowTheParentAndMinimumWins) {
  Layer root;
  auto* panel = root.add<Control>();
  // All four anchors sit at the parent's middle, (150, 100), and the offsets are measured from
  // there: 150 − 50 and 100 − 20 give the corner (100, 80).
  panel->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  panel->offsets = {-50, -20, 50, 20};
  auto* corner = panel->add<Control>();
  corner->anchors = {1, 0, 1, 0};
  corner->offsets = {-10, 0, 0, 10};
  corner->custom_min_size = {16, 4};
  ControlTree::layout(&root, {300, 200});
  EXPECT_EQ(panel->rect(), Rect2(100, 80, 100, 40));
  // The anchors and offsets alone would give a width of 10, from 90 to 100. The minimum of 16 wins
  // and the left edge stays, so the control reaches past its parent's right side; the height of 10
  // already exceeds its minimum of 4.
  EXPECT_EQ(corner->rect(), Rect2(90, 0, 16, 10));
  EXPECT_EQ(corner->global_rect(), Rect2(190, 80, 16, 10));
}

TEST(Controls, ScrollClampsToWhatTheChildOverhangs) {
  Layer root;
  auto* scroll = root.add<ScrollContainer>();
  scroll->cover();
  auto* list = fixed(scroll, {0, 500});
  ControlTree::layout(&root, {100, 200});
  // The list has no minimum width and is given the window's 100, while its height stays at 500,
  // which leaves 500 − 200 = 300 to scroll.
  EXPECT_EQ(list->size(), Vec2(100, 500));
  ControlTree tree(&root);
  EXPECT_TRUE(tree.route(UiEvent::wheel({50, 50}, {0, -3})));
  // A wheel movement of −3 scrolls down by 120, that is 40 for each unit.
  EXPECT_EQ(scroll->scroll().y, 120);
  scroll->set_scroll({0, 1000});
  EXPECT_EQ(scroll->scroll().y, 300);
  // No layout runs after set_scroll, so the call itself has to clamp the value and move the child.
  EXPECT_EQ(list->position().y, -300);
}

TEST(Controls, ScrollFollowsTheFocusWhenItMoves) {
  Layer root;
  auto* scroll = root.add<ScrollContainer>();
  scroll->cover();
  scroll->follow_focus = true;
  auto* list = scroll->add<BoxContainer>(true);
  list->constant_overrides["separation"] = 0;
  std::vector<Button*> rows;
  for (int i = 0; i < 10; ++i) {
    rows.push_back(list->add<Button>("Row"));
    // Every row is 30 high with no gap, so row i spans 30·i to 30·i + 30 and the list is 300 high
    // in a window of 100.
    rows.back()->custom_min_size = {0, 30};
  }
  ControlTree::layout(&root, {100, 100});
  rows[7]->grab_focus();  // 210 to 240: shown with its bottom at the window's
  ControlTree::layout(&root, {100, 100});
  // Row 7 ends at 240, and 240 − 100 = 140 is the smallest scroll that shows all of it.
  EXPECT_EQ(scroll->scroll().y, 140);
  rows[5]->grab_focus();  // already in view: stays
  ControlTree::layout(&root, {100, 100});
  // The window now shows 140 to 240, and row 5 spans 150 to 180.
  EXPECT_EQ(scroll->scroll().y, 140);
  rows[1]->grab_focus();  // above: its top at the window's
  ControlTree::layout(&root, {100, 100});
  EXPECT_EQ(scroll->scroll().y, 30);
  // The wheel may still scroll away from the focus.
  scroll->set_scroll({0, 200});
  // Row 1 still has the focus here, and this layout must not pull the view back to it: only a
  // change of focus moves the scroll.
  ControlTree::layout(&root, {100, 100});
  EXPECT_EQ(scroll->scroll().y, 200);
  // The focus is given up while the row still exists, before the local tree is destroyed.
  rows[1]->release_focus();
}

// Two overlapping layers under one root: a button filling the lower one, and above it a sheet of
// the same size holding a small button. The counters tell which of the two buttons was clicked.
struct Routing : ::testing::Test {
  Layer low{0};
  Layer* high = nullptr;
  Control* sheet = nullptr;
  Button* button = nullptr;
  Button* under = nullptr;
  int clicks = 0, under_clicks = 0;

  void SetUp() override {
    under = low.add<Button>("below");
    under->cover();
    under->clicked.connect([this] { ++under_clicks; });
    high = low.add<Layer>(5);
    sheet = high->add<Control>();
    sheet->cover();
    sheet->mouse_filter = MouseFilter::pass;
    button = sheet->add<Button>("ok");
    button->anchors = {0, 0, 0, 0};
    button->offsets = {10, 10, 60, 40};
    button->clicked.connect([this] { ++clicks; });
    // Hits are tested against laid-out rects, so the tests can route events straight away without
    // a layout of their own.
    ControlTree::layout(&low, {200, 200});
  }
};

TEST_F(Routing, TopmostLayerTakesThePressAndTheReleaseFollowsIt) {
  ControlTree tree(&low);
  // The point lies inside both buttons, since the small one spans 10 to 60 by 10 to 40, and the
  // higher layer wins.
  EXPECT_EQ(ControlTree::hit(&low, {20, 20}), button);
  EXPECT_TRUE(tree.route(UiEvent::press({20, 20})));
  // Released outside: no click, but the release still goes to the button.
  EXPECT_TRUE(tree.route(UiEvent::release({150, 150})));
  EXPECT_EQ(clicks, 0);
  tree.route(UiEvent::press({20, 20}));
  // The release need not be where the press was; it only has to fall inside the same button.
  tree.route(UiEvent::release({25, 25}));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(button->has_focus());
  // Outside the button, the passing sheet hands the press down to the parent chain, which
  // ends; the lower layer's button is not under the sheet's parent, so nothing takes it.
  EXPECT_FALSE(tree.route(UiEvent::press({150, 150})));
  EXPECT_EQ(under_clicks, 0);
}

TEST_F(Routing, StopFilterSwallowsAndIgnoreLetsThrough) {
  ControlTree tree(&low);
  sheet->mouse_filter = MouseFilter::stop;
  // The stopping sheet takes the press itself, so route reports it as handled although no button
  // reacts.
  EXPECT_TRUE(tree.route(UiEvent::press({150, 150})));
  tree.route(UiEvent::release({150, 150}));
  sheet->mouse_filter = MouseFilter::ignore;
  tree.route(UiEvent::press({150, 150}));
  tree.route(UiEvent::release({150, 150}));
  // The count covers both rounds: the click under the stopping sheet added nothing, the one
  // through the ignoring sheet added one.
  EXPECT_EQ(under_clicks, 1);
  // A hidden layer is neither drawn nor hit.
  high->visible = false;
  EXPECT_EQ(ControlTree::hit(&low, {20, 20}), under);
}

TEST_F(Routing, HooksRunBeforeAndAfterTheControls) {
  ControlTree tree(&low);
  std::vector<std::string> seen;
  tree.early = [&](const UiEvent& e) {
    seen.push_back("early");
    // Returning true claims the event. Only the key with physical code 41 is claimed, so the same
    // hook shows both outcomes.
    return e.kind == UiEvent::Kind::key && e.physical == 41;
  };
  tree.late = [&](const UiEvent&) {
    seen.push_back("late");
    return false;
  };
  EXPECT_TRUE(tree.route(UiEvent::key_press(27, 41)));
  // An event claimed early goes no further, so the late hook is not called.
  EXPECT_EQ(seen, std::vector<std::string>{"early"});
  seen.clear();
  // Nothing has the focus and neither hook claims this key, so it passes through both and route
  // returns false.
  EXPECT_FALSE(tree.route(UiEvent::key_press('w', 26)));
  EXPECT_EQ(seen, (std::vector<std::string>{"early", "late"}));
  seen.clear();
  // A focused button takes Enter before the late hook sees it.
  button->grab_focus();
  EXPECT_TRUE(tree.route(UiEvent::key_press(13, 40)));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(seen, std::vector<std::string>{"early"});
}

TEST(Controls, ToggleGroupKeepsOneChoice) {
  auto group = std::make_shared<ButtonGroup>();
  Button a("a"), b("b");
  a.set_group(group);
  b.set_group(group);
  int toggles = 0;
  // Counts b's changes of state, not its clicks.
  b.toggled.connect([&](bool) { ++toggles; });
  a.click();
  EXPECT_TRUE(a.pressed());
  b.click();
  EXPECT_FALSE(a.pressed());
  EXPECT_TRUE(b.pressed());
  b.click();  // the chosen member stays chosen
  EXPECT_TRUE(b.pressed());
  // Of b's two clicks only the first changed it, so the signal came once.
  EXPECT_EQ(toggles, 1);
  a.disabled = true;
  // A disabled button ignores even a click made from code, so the group's choice stays with b.
  a.click();
  EXPECT_FALSE(a.pressed());
}

TEST(Controls, TextFieldEditsAtTheCaretByCharacters) {
  Layer root;
  auto* field = root.add<TextField>();
  field->cover();
  ControlTree::layout(&root, {200, 30});
  ControlTree tree(&root);
  // Keys reach the field only while it has the focus.
  EXPECT_FALSE(tree.route(UiEvent::key_press(8, 42)));
  tree.route(UiEvent::press({5, 5}));
  tree.route(UiEvent::release({5, 5}));
  ASSERT_TRUE(field->has_focus());
  field->type("дом");
  // The caret counts bytes, not letters: each of these three letters takes two bytes in UTF-8.
  EXPECT_EQ(field->caret(), 6u);
  EXPECT_TRUE(tree.route(UiEvent::key_press((1 << 30) | 80, 80)));  // Left
  // One step left passes a whole letter, two bytes, so the caret never lands inside one.
  EXPECT_EQ(field->caret(), 4u);
  EXPECT_TRUE(tree.route(UiEvent::key_press(8, 42)));  // Backspace removes the whole "о"
  EXPECT_EQ(field->text(), "дм");
  // Backspace took bytes 2 and 3, and the caret moved back to where the removed letter began.
  EXPECT_EQ(field->caret(), 2u);
  std::string sent;
  field->submitted.connect([&](std::string t) { sent = t; });
  tree.route(UiEvent::key_press(13, 40));
  EXPECT_EQ(sent, "дм");
  // Printable keys never reach the game while typing.
  EXPECT_TRUE(tree.route(UiEvent::key_press('w', 26)));
  field->set_visible(false);
  // Hiding the field must drop the focus, or it would go on taking keys unseen.
  EXPECT_FALSE(field->has_focus());
}

TEST(Controls, EasingsAndTweenTracks) {
  // Cubic out is 1 − (1 − t)³, so halfway it gives 1 − 0.125.
  EXPECT_FLOAT_EQ(ease(Ease::cubic_out, 0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease(Ease::back_out, 1), 1);
  float peak = 0;
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, ease(Ease::back_out, i / 100.0f));
  EXPECT_GT(peak, 1.05f);  // it overshoots, then settles
  Tween t;
  float x = 0, y = 0;
  int done = 0;
  t.track([&](float v) { x = v; }, 0, 10, 1.0);
  // Runs from 5 to 0 in half a second after a delay of half a second, so it ends at 1.0 together
  // with the first track.
  t.track([&](float v) { y = v; }, 5, 0, 0.5, Ease::linear, 0.5);
  t.finished.connect([&] { ++done; });
  t.step(0.25);
  EXPECT_FLOAT_EQ(x, 2.5f);
  // The 0 is the variable's own initial value. Had the setter been called during the delay, y
  // would hold the track's start, 5.
  EXPECT_FLOAT_EQ(y, 0);  // still waiting for its delay: untouched
  t.step(0.5);
  // At 0.75 the second track is 0.25 into its 0.5, halfway from 5 to 0.
  EXPECT_FLOAT_EQ(y, 2.5f);
  t.step(0.5);
  // The total is now 1.25, past the end of both tracks, and x stops at its target instead of
  // running on to 12.5.
  EXPECT_FLOAT_EQ(x, 10);
  EXPECT_EQ(done, 1);
  // Stepping a finished tween returns false and must not emit the signal again.
  EXPECT_FALSE(t.step(1));
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(Controls, TooltipShowsAfterRestingAndStaysOnScreen) {
  Control host;
  host.tooltip = "Close";
  Tooltip tip;
  tip.update(&host, {10, 10}, {200, 100}, 0);
  tip.update(&host, {10, 10}, {200, 100}, 0.3);
  EXPECT_FALSE(tip.visible());
  // The rest time adds up while the same control is hovered, even though the pointer has moved:
  // 0.3 is too short, 0.6 is enough.
  tip.update(&host, {190, 95}, {200, 100}, 0.3);
  ASSERT_TRUE(tip.visible());
  EXPECT_EQ(tip.text(), "Close");
  // Beside a pointer at (190, 95) the tip would run off the 200 by 100 screen, so it has to be
  // shifted back inside.
  EXPECT_LE(tip.position().x + tip.size().x, 200);
  EXPECT_LE(tip.position().y + tip.size().y, 100);
  Control other;
  // This control has no tooltip text, so even a full second over it shows nothing, and the old tip
  // goes away.
  tip.update(&other, {10, 10}, {200, 100}, 1);
  EXPECT_FALSE(tip.visible());
}

}  // namespace
}  // namespace kiv
