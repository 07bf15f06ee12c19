// The desk node: panels dragged, resized and docked by the pointer, the title-bar keys, the
// scale from the window and the screen, lines cut at the camera and the desk's edge, and the
// desk file saved once changes rest (on a fake clock).
#include "dev/dev_desk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class DevDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kiv-desk-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Clock::set_source([this] { return now_us_; });
  }
  void TearDown() override {
    Clock::reset_source();
    fs::remove_all(dir_);
  }
  fs::path cfg() const { return dir_ / "dev.cfg"; }
  // A desk of 1000 by 700 units at scale 1.
  std::unique_ptr<DevDesk> desk() {
    auto d = std::make_unique<DevDesk>(cfg());
    d->fit({1000, 700}, 1, 1000);
    return d;
  }
  Panel_* panel(DevDesk& d, const std::string& id, std::string dock = "right") {
    auto p = std::make_unique<Panel_>();
    p->id = id;
    p->dock = std::move(dock);
    Panel_* made = d.put(std::move(p));
    made->set_visible(true);
    d.arrange();
    return made;
  }
  void later(double ms) { now_us_ += static_cast<std::uint64_t>(ms * 1000); }

  fs::path dir_;
  std::uint64_t now_us_ = 1'000'000;
};

// Presses, moves and releases the left button at desk points, as the tree routes them.
void drag(Panel_& p, Vec2 from, Vec2 to) {
  p.gui_input(UiEvent::press(from), from - p.position());
  p.gui_input(UiEvent::motion(to), to - p.position());
  p.gui_input(UiEvent::release(to), to - p.position());
}

TEST_F(DevDeskTest, DraggingTheTitleUndocksPastEightUnitsAndDocksAtTheEdge) {
  auto d = desk();
  Panel_* p = panel(*d, "explorer");
  ASSERT_EQ(p->position().x, 600);
  const Vec2 title{620, d->top() + 5};
  // Eight units or less: still docked, where it was.
  drag(*p, title, title + Vec2{6, 5});
  EXPECT_EQ(p->dock, "right");
  EXPECT_EQ(p->position().x, 600);
  // Further: loose, following the pointer.
  drag(*p, title, title - Vec2{200, -30});
  EXPECT_EQ(p->dock, "loose");
  EXPECT_TRUE(p->moved);
  EXPECT_EQ(p->position(), (Vec2{400, d->top() + 30}));
  // Let go within 12 units of the right edge: docked right; of the left: docked left.
  Vec2 grab = p->position() + Vec2{20, 5};
  drag(*p, grab, {995, 300});
  EXPECT_EQ(p->dock, "right");
  grab = p->position() + Vec2{20, 5};
  drag(*p, grab, {4, 300});
  EXPECT_EQ(p->dock, "left");
  EXPECT_EQ(p->position().x, 0);
}

TEST_F(DevDeskTest, EdgesResizeWithinTheirLimits) {
  auto d = desk();
  Panel_* right = panel(*d, "a");
  Panel_* loose = panel(*d, "b", "loose");
  // The right dock's left edge: wider to the left, never below 180.
  const float y = right->position().y + 100;
  drag(*right, {601, y}, {501, y});
  EXPECT_EQ(right->wide_, 500);
  EXPECT_EQ(right->position().x, 500);
  drag(*right, {501, y}, {990, y});
  EXPECT_EQ(right->wide_, Desk::LEAST_WIDE);
  // A loose panel's corner: both ways, never below 180 by 80.
  const Vec2 corner = loose->position() + loose->size() - Vec2{2, 2};
  drag(*loose, corner, corner + Vec2{50, 40});
  EXPECT_EQ(loose->wide_, 450);
  EXPECT_EQ(loose->tall, 280);
  const Vec2 again = loose->position() + loose->size() - Vec2{2, 2};
  drag(*loose, again, again - Vec2{900, 900});
  EXPECT_EQ(loose->wide_, Desk::LEAST_WIDE);
  EXPECT_EQ(loose->tall, Desk::LEAST_TALL);
  // The share edge at the bottom of a side dock: within [0.15, 8].
  const Vec2 low{right->position().x + 50, right->position().y + right->size().y - 2};
  drag(*right, low, low + Vec2{0, 100000});
  EXPECT_EQ(right->share, Desk::MOST_SHARE);
  drag(*right, low, low - Vec2{0, 100000});
  EXPECT_EQ(right->share, Desk::LEAST_SHARE);
}

TEST_F(DevDeskTest, TitleKeysDockAndClose) {
  auto d = desk();
  Panel_* p = panel(*d, "a");
  int closed = 0;
  p->closed.connect([&] { ++closed; });
  auto key = [&](int k) {
    const float w = p->size().x;
    // Key k of "< _ > o x" lies 15 units wide from 79 units off the right edge.
    const Vec2 at{w - 79 + 15 * float(k) + 7, 5};
    p->gui_input(UiEvent::press(p->position() + at), at);
    p->gui_input(UiEvent::release(p->position() + at), at);
  };
  key(0);
  EXPECT_EQ(p->dock, "left");
  EXPECT_EQ(p->position().x, 0);
  key(1);
  EXPECT_EQ(p->dock, "below");
  EXPECT_EQ(p->position().y + p->size().y, 700);
  key(3);
  EXPECT_EQ(p->dock, "loose");
  EXPECT_EQ(closed, 0);
  key(4);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(p->dock, "loose");
}

TEST_F(DevDeskTest, EdgesFollowTheDock) {
  Panel_ p;
  p.set_size({400, 240});
  struct Case {
    const char* dock;
    Vec2 at;
    const char* edge;
    const char* shape;
  } cases[] = {
      {"loose", {395, 235}, "br", "fdiag"},    {"loose", {397, 100}, "r", "hsize"},
      {"loose", {100, 237}, "b", "vsize"},     {"loose", {2, 100}, "", "arrow"},
      {"right", {2, 100}, "l", "hsize"},       {"right", {397, 100}, "", "arrow"},
      {"right", {100, 237}, "share", "vsize"}, {"left", {397, 100}, "r", "hsize"},
      {"below", {100, 2}, "t", "vsize"},       {"below", {397, 100}, "share", "hsize"},
  };
  for (const Case& c : cases) {
    p.dock = c.dock;
    EXPECT_EQ(p.edge(c.at), c.edge) << c.dock << " " << c.at.x << "," << c.at.y;
    EXPECT_EQ(p.shape_at(c.at), c.shape) << c.dock;
  }
}

TEST_F(DevDeskTest, TheScaleIsTheScreensWholeFactorWhateverTheGameInterfaceUses) {
  DevDesk d(cfg());
  // A 1920 by 1080 window on a screen of factor 2, the game's interface at 1.5.
  d.fit({1920, 1080}, 2, 1280);
  EXPECT_FLOAT_EQ(d.unit(), 2 / 1.5f);
  EXPECT_EQ(d.size(), (Vec2{960, 540}));
  EXPECT_FLOAT_EQ(d.scale.x, d.unit());
  // One desk unit is two window pixels.
  EXPECT_FLOAT_EQ(d.unit() * 1920 / 1280, 2);
  EXPECT_EQ(d.top(), std::round(58 / d.unit()));
  // A factor of 1.25 is made a whole 1; below 1 it is 1.
  d.fit({1000, 800}, 1.25f, 1000);
  EXPECT_FLOAT_EQ(d.unit(), 1);
  d.fit({1000, 800}, 0.5f, 500);
  EXPECT_FLOAT_EQ(d.unit(), 0.5f);
  EXPECT_EQ(d.size(), (Vec2{1000, 800}));
}

TEST_F(DevDeskTest, SavesOnceChangesRestAndTheNextDeskRecallsThem) {
  {
    auto d = desk();
    Panel_* p = panel(*d, "console", "below");
    const Vec2 top_edge{300, p->position().y + 1};
    // A drag of many motions: each changes the placement; nothing is written yet.
    p->gui_input(UiEvent::press(top_edge), top_edge - p->position());
    for (int i = 1; i <= 20; ++i) {
      const Vec2 at = top_edge - Vec2{0, float(i) * 5};
      p->gui_input(UiEvent::motion(at), at - p->position());
      later(50);
      d->tick();
    }
    p->gui_input(UiEvent::release(top_edge), top_edge - p->position());
    EXPECT_FALSE(fs::exists(cfg()));
    EXPECT_TRUE(d->saving());
    later(DevDesk::SAVE_AFTER_MS - 1);
    d->tick();
    EXPECT_FALSE(fs::exists(cfg()));
    later(1);
    d->tick();
    ASSERT_TRUE(fs::exists(cfg()));
    EXPECT_FALSE(d->saving());
    EXPECT_EQ(p->tall, 340);
    // No temporary left beside it.
    EXPECT_EQ(Files::list(dir_).size(), 1u);
    // A change saved only when the desk goes.
    p->dock = "left";
    p->changed.emit();
  }
  {
    auto d = desk();
    Panel_* p = panel(*d, "console", "below");
    EXPECT_EQ(p->dock, "left");
    EXPECT_EQ(p->tall, 340);
    EXPECT_EQ(p->home, (Vec2{60, 60}));
  }
  // Without the file every panel has its built-in placement again.
  fs::remove(cfg());
  auto d = desk();
  Panel_* p = panel(*d, "console", "below");
  EXPECT_EQ(p->dock, "below");
  EXPECT_EQ(p->tall, 240);
}

TEST_F(DevDeskTest, AnUnwritableFileIsPassedOver) {
  fs::create_directories(cfg());  // a folder where the file should be
  auto d = desk();
  Panel_* p = panel(*d, "a");
  p->wide_ = 500;
  p->changed.emit();
  later(DevDesk::SAVE_AFTER_MS);
  d->tick();
  EXPECT_FALSE(d->saving());
  EXPECT_EQ(p->wide_, 500);
}

TEST_F(DevDeskTest, SegmentsAreCutToTheDeskGrownByEight) {
  DevDesk d(cfg());
  d.fit({100, 50}, 1, 100);
  struct Case {
    Vec2 a, b;
    bool kept;
    Vec2 ka, kb;
  } cases[] = {
      {{10, 10}, {20, 20}, true, {10, 10}, {20, 20}},
      {{-100, 20}, {200, 20}, true, {-8, 20}, {108, 20}},  // horizontal, cut both ends
      {{50, -100}, {50, 100}, true, {50, -8}, {50, 58}},   // vertical
      {{-50, 70}, {200, 70}, false, {}, {}},               // parallel and outside its band
      {{-100, -100}, {-20, 200}, false, {}, {}},           // outside on the left
      {{3, 3}, {3, 3}, true, {3, 3}, {3, 3}},              // a point inside
      {{3, 70}, {3, 70}, false, {}, {}},                   // a point outside
      {{-20, 20}, {20, -20}, true, {-8, 8}, {8, -8}},      // diagonal across a corner
  };
  for (const Case& c : cases) {
    auto seg = d.cut(c.a, c.b);
    ASSERT_EQ(seg.has_value(), c.kept) << c.a.x << "," << c.a.y;
    if (!seg) continue;
    EXPECT_NEAR(seg->first.x, c.ka.x, 1e-3);
    EXPECT_NEAR(seg->first.y, c.ka.y, 1e-3);
    EXPECT_NEAR(seg->second.x, c.kb.x, 1e-3);
    EXPECT_NEAR(seg->second.y, c.kb.y, 1e-3);
  }
}

TEST_F(DevDeskTest, LinesBehindTheCameraAreCutAtTheNearPlane) {
  DevDesk d(cfg());
  d.fit({800, 600}, 1, 800);
  Camera cam;  // at the origin, looking along −z
  cam.near = 0.1f;
  d.camera = &cam;
  d.viewport = {800, 600};
  CanvasLayer layer(0);
  // Wholly behind: nothing.
  d.line(layer, {0, 0, 1}, {1, 0, 5}, {1, 1, 1, 1}, 2);
  EXPECT_TRUE(layer.items().empty());
  // From in front to behind: drawn, its near end on the cut plane.
  d.line(layer, {0, 0, -10}, {0.5f, 0, 10}, {1, 1, 1, 1}, 2);
  ASSERT_EQ(layer.items().size(), 1u);
  // Wholly in front: drawn.
  d.line(layer, {-1, 0, -5}, {1, 0, -5}, {1, 1, 1, 1}, 2);
  EXPECT_EQ(layer.items().size(), 2u);
  // A box is its twelve edges.
  CanvasLayer boxes(0);
  DeskBox b;
  b.placement.origin = {0, 0, -10};
  b.size = {1, 2, 3};
  d.box(boxes, b, {1, 1, 1, 1}, 1);
  EXPECT_EQ(boxes.items().size(), 12u);
}

TEST_F(DevDeskTest, TheBodyLiesUnderTheTitleBarWithinTheGrips) {
  auto d = desk();
  Panel_* p = panel(*d, "a", "loose");
  p->layout();
  EXPECT_EQ(p->body->position(), (Vec2{Panel_::GRIP, DevType::ROW + 4}));
  EXPECT_EQ(p->body->size(), (Vec2{400 - 2 * Panel_::GRIP, 240 - (DevType::ROW + 4 + Panel_::GRIP)}));
  // Never negative.
  p->set_size({3, 3});
  p->layout();
  EXPECT_EQ(p->body->size(), (Vec2{0, 0}));
  // A press anywhere raises the panel above the others, under what the desk keeps over them.
  Panel_* q = panel(*d, "b", "loose");
  ASSERT_GT(q->index(), p->index());
  const Vec2 inside = p->position() + Vec2{1, 1};
  p->gui_input(UiEvent::press(inside), {1, 1});
  p->gui_input(UiEvent::release(inside), {1, 1});
  EXPECT_GT(p->index(), q->index());
  EXPECT_EQ(d->child(d->child_count() - 1)->name(), "Over");
}

TEST_F(DevDeskTest, TagsStayOnTheDeskAndTheStatusBoxIsCentredUnderTheTopLine) {
  auto d = desk();
  auto first_rect = [](const CanvasLayer& layer) {
    const auto* r = std::get_if<CanvasItem::Rect>(&layer.items().at(0).shape);
    return r ? r->rect : Rect2{};
  };
  const float cw = DevType::cw, row = DevType::ROW;
  CanvasLayer tags(0);
  d->tag(tags, {990, 690}, {"abc", "de"});
  EXPECT_EQ(first_rect(tags), (Rect2{1000 - (3 * cw + 8), 700 - (2 * row + 4), 3 * cw + 8, 2 * row + 4}));
  CanvasLayer low(0);
  d->tag(low, {-50, -50}, {"abc"});
  EXPECT_EQ(first_rect(low).position(), (Vec2{0, 0}));
  CanvasLayer none(0);
  d->draw_status(none);
  EXPECT_TRUE(none.items().empty());
  d->status = {"a toast", "longer line"};
  CanvasLayer shown(0);
  d->draw_status(shown);
  const float w = 11 * cw + 8;
  EXPECT_EQ(first_rect(shown), (Rect2{std::round((1000 - w) / 2), d->top() + 4, w, 2 * row + 4}));
}

TEST(DevDeskText, TheFreeCameraLine) {
  EXPECT_EQ(DevDesk::flying(12.34, {1, -2.06f, 300.04f}, -12.7, 95.2, 70, true),
            "Free camera  12.3 studs/s  at 1, -2.1, 300  turned -12, 95  fov 70   Shift+P back");
  EXPECT_EQ(
      DevDesk::flying(5, {0, 0, 0}, 0, 0, 60, false),
      "Free camera  5 studs/s  at 0, 0, 0  turned 0, 0  fov 60   right mouse or Ctrl: look   Shift+P back");
}

}  // namespace
}  // namespace kiv
