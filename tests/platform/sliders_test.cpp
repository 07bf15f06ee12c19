// The slider, the scroll bar (alone and inside a scroll container) and the "accept" action,
// headless: value arithmetic, pointer drags routed through the tree, and pad and key presses.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/button.h"
#include "platform/control_tree.h"
#include "platform/layer.h"
#include "platform/scroll_bar.h"
#include "platform/scroll_container.h"
#include "platform/slider.h"
#include "platform/ui_actions.h"

namespace kiv {
namespace {

constexpr int kLeft = (1 << 30) | 80, kRight = (1 << 30) | 79;

TEST(Slider, ValueIsClampedAndSnappedToTheStep) {
  struct Case {
    float min, max, step, in, out;
  };
  for (Case c : {Case{0, 100, 1, 42.4f, 42}, Case{0, 100, 5, 42.4f, 40}, Case{0, 100, 5, 43, 45},
                 Case{0, 100, 1, -3, 0}, Case{0, 100, 1, 250, 100}, Case{10, 20, 0, 12.25f, 12.25f},
                 Case{0, 100, 1, NAN, 0}, Case{0.5f, 2, 0.25f, 1.3f, 1.25f}}) {
    Slider s;
    s.min_value = c.min, s.max_value = c.max, s.step = c.step;
    s.set_value(c.in);
    EXPECT_FLOAT_EQ(s.value(), c.out) << c.in << " in " << c.min << ".." << c.max << " by " << c.step;
  }
}

TEST(Slider, PressSetsTheValueAndTheDragFollowsPastItsEdges) {
  Layer root;
  auto theme = std::make_shared<Theme>();
  Texture knob;
  knob.image = std::make_shared<Image>();
  knob.size = {16, 16};
  theme->icons[{"HSlider", "grabber"}] = knob;
  auto* s = root.add<Slider>();
  s->theme = theme;
  s->anchors = {0, 0, 0, 0};
  s->offsets = {100, 100, 316, 124};  // 216 wide: the grabber's centre travels 8 … 208
  std::vector<float> seen;
  s->value_changed.connect([&](float v) { seen.push_back(v); });
  ControlTree::layout(&root, {800, 600});
  ControlTree tree(&root);
  EXPECT_TRUE(tree.route(UiEvent::press({100 + 8 + 50, 110})));
  EXPECT_FLOAT_EQ(s->value(), 25);
  EXPECT_TRUE(s->has_focus());
  // Held: the slider keeps the pointer even far outside it.
  EXPECT_TRUE(tree.route(UiEvent::motion({700, 400})));
  EXPECT_FLOAT_EQ(s->value(), 100);
  EXPECT_TRUE(tree.route(UiEvent::motion({0, 0})));
  EXPECT_FLOAT_EQ(s->value(), 0);
  EXPECT_TRUE(tree.route(UiEvent::release({0, 0})));
  // Released: motion no longer moves it.
  tree.route(UiEvent::motion({300, 110}));
  EXPECT_FLOAT_EQ(s->value(), 0);
  EXPECT_EQ(seen, (std::vector<float>{25, 100, 0}));
  // Focused, the arrows step it.
  s->step = 10;
  EXPECT_TRUE(tree.route(UiEvent::key_press(kRight, 79)));
  EXPECT_TRUE(tree.route(UiEvent::key_press(kRight, 79)));
  EXPECT_TRUE(tree.route(UiEvent::key_press(kLeft, 80)));
  EXPECT_FLOAT_EQ(s->value(), 10);
  s->disabled = true;
  EXPECT_TRUE(tree.route(UiEvent::press({200, 110})));  // stopped, not taken
  EXPECT_FLOAT_EQ(s->value(), 10);
  s->release_focus();
}

TEST(ScrollBar, GrabberShowsThePageAndDragsAndPagesTheValue) {
  Layer root;
  auto* bar = root.add<ScrollBar>(true);
  bar->anchors = {0, 0, 0, 0};
  bar->offsets = {0, 0, 8, 200};
  bar->max_value = 1000;
  bar->page = 200;
  ControlTree::layout(&root, {800, 600});
  EXPECT_EQ(bar->grabber(), Rect2(0, 0, 8, 40));
  bar->set_value(5000);
  EXPECT_FLOAT_EQ(bar->value(), 800);
  EXPECT_EQ(bar->grabber(), Rect2(0, 160, 8, 40));
  bar->set_value(0);
  ControlTree tree(&root);
  // Taken 10 into the grabber and dragged 80 down: 80 of the 160 free pixels is half of 800.
  tree.route(UiEvent::press({4, 10}));
  tree.route(UiEvent::motion({4, 90}));
  EXPECT_FLOAT_EQ(bar->value(), 400);
  tree.route(UiEvent::release({4, 90}));
  // A press on the track below the grabber moves a page.
  tree.route(UiEvent::press({4, 195}));
  tree.route(UiEvent::release({4, 195}));
  EXPECT_FLOAT_EQ(bar->value(), 600);
  // A page longer than the whole: the grabber fills the bar and nothing moves.
  bar->page = 2000;
  bar->set_value(300);
  EXPECT_FLOAT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->grabber(), Rect2(0, 0, 8, 200));
  // A tiny page keeps a grabber long enough to take.
  bar->page = 1;
  EXPECT_FLOAT_EQ(bar->grabber().h, ScrollBar::min_grabber);
}

TEST(ScrollBar, ScrollContainerShowsItsBarOnlyWhileTheChildOverhangs) {
  Layer root;
  auto* scroll = root.add<ScrollContainer>();
  scroll->cover();
  auto* list = scroll->add<Control>();
  list->custom_min_size = {0, 500};
  ControlTree::layout(&root, {100, 200});
  ASSERT_TRUE(scroll->bar->visible());
  // The bar sits at the right edge, over the list, and is no part of the layout.
  EXPECT_EQ(scroll->bar->rect(), Rect2(92, 0, 8, 200));
  EXPECT_EQ(list->size(), Vec2(100, 500));
  EXPECT_EQ(scroll->children().back().get(), scroll->bar);
  ControlTree tree(&root);
  EXPECT_EQ(ControlTree::hit(&root, {96, 20}), scroll->bar);
  // Dragging the bar's grabber to the bottom scrolls the list to its end.
  tree.route(UiEvent::press({96, 20}));
  tree.route(UiEvent::motion({96, 400}));
  tree.route(UiEvent::release({96, 400}));
  EXPECT_EQ(scroll->scroll().y, 300);
  EXPECT_EQ(list->position().y, -300);
  // The wheel moves the bar with the list.
  tree.route(UiEvent::wheel({50, 50}, {0, 1}));
  EXPECT_FLOAT_EQ(scroll->bar->value(), 260);
  list->custom_min_size = {0, 150};
  ControlTree::layout(&root, {100, 200});
  EXPECT_FALSE(scroll->bar->visible());
}

TEST(UiActions, AcceptClicksTheFocusedButtonByKeyAndByABoundPadButton) {
  UiActions::reset();
  Layer root;
  auto* b = root.add<Button>("ok");
  b->focusable = true;
  int clicks = 0;
  b->clicked.connect([&] { ++clicks; });
  ControlTree tree(&root);
  constexpr int kPadA = 0;
  EXPECT_FALSE(tree.route(UiEvent::pad_button(kPadA, true)));  // nothing focused
  b->grab_focus();
  EXPECT_FALSE(tree.route(UiEvent::pad_button(kPadA, true)));  // not bound yet
  EXPECT_EQ(clicks, 0);
  UiActions::bind_accept_pad(kPadA);
  UiActions::bind_accept_pad(kPadA);
  EXPECT_TRUE(tree.route(UiEvent::pad_button(kPadA, true)));
  EXPECT_FALSE(tree.route(UiEvent::pad_button(kPadA, false)));  // the release is no second click
  EXPECT_FALSE(tree.route(UiEvent::pad_button(1, true)));
  EXPECT_TRUE(tree.route(UiEvent::key_press(UiActions::KEY_RETURN, 40)));
  EXPECT_TRUE(tree.route(UiEvent::key_press(UiActions::KEY_SPACE, 44)));
  EXPECT_FALSE(tree.route(UiEvent::key_press(UiActions::KEY_SPACE, 44, true)));
  EXPECT_EQ(clicks, 3);
  b->release_focus();
  UiActions::reset();
}

}  // namespace
}  // namespace kiv
