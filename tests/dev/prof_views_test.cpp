// The MicroProfiler's views over a small fixed recording: the window's arithmetic, the timeline's
// rows and boxes, the frame bars' picking, the table's sorting and totals, and the controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "dev/bar.h"
#include "dev/field.h"
#include "dev/prof.h"
#include "dev/prof_bars.h"
#include "dev/prof_rec.h"
#include "dev/prof_scale.h"
#include "dev/prof_timeline.h"
#include "dev/table.h"
#include "platform/input.h"

namespace kiv {
namespace {

using Window = ProfScale::Window;

TEST(ProfScaleMath, WindowZoomPickLimitRulerAndTexts) {
  // Showing keeps a 2 % margin each side; a zero-length span is 2 microseconds wide.
  struct Shown {
    double a, b, left, right;
  } shown[] = {{100, 200, 98, 202}, {500, 500, 500, 502}, {0, 1, -0.02, 1.98}};
  for (const auto& c : shown) {
    const Window w = ProfScale::shown(c.a, c.b);
    EXPECT_DOUBLE_EQ(w.left, c.left) << c.a;
    EXPECT_DOUBLE_EQ(w.right, c.right) << c.a;
  }
  // Zooming keeps the time under the pointer where it is, and stops at 4 µs and at 30 s.
  struct Zoom {
    Window w;
    double x, factor, left, right;
  } zooms[] = {{{0, 1000}, 250, 0.5, 125, 625},
               {{0, 1000}, 0, 2, 0, 2000},
               {{100, 105}, 500, 0.5, 100.5, 104.5},  // 5 µs cannot become 2.5 but 4, about t = 102.5
               {{0, 25e6}, 1000, 1.25, -5e6, 25e6}};
  for (const auto& c : zooms) {
    const Window w = ProfScale::zoomed(c.w, c.x, 1000, c.factor);
    EXPECT_NEAR(w.left, c.left, 1e-6) << c.x << " " << c.factor;
    EXPECT_NEAR(w.right, c.right, 1e-6) << c.x << " " << c.factor;
  }
  // Picking from 600 slots, the newest at the right edge; left of the oldest is the oldest.
  struct Pick {
    double x, width;
    int count, want;
  } picks[] = {{599.5, 600, 10, 9}, {598.5, 600, 10, 8},    {0, 600, 10, 0},     {-50, 600, 10, 0},
               {700, 600, 10, 9},   {1199, 1200, 700, 699}, {1, 1200, 700, 100}, {10, 600, 0, -1}};
  for (const auto& c : picks)
    EXPECT_EQ(ProfScale::pick(c.x, c.width, c.count), c.want) << c.x << " of " << c.count;
  // The limit button's cycle, wrapping, and 6.9 for a limit set outside it.
  struct Next {
    double now, want;
  } nexts[] = {{6.9, 8.4}, {33.4, 50}, {100, 6.9}, {12, 6.9}, {0, 6.9}};
  for (const auto& c : nexts) EXPECT_DOUBLE_EQ(ProfScale::next_limit(c.now), c.want) << c.now;
  // The scale eases a fifth of the way to the longest frame × 1.1, within limit × 1.3 .. × 5.
  EXPECT_DOUBLE_EQ(ProfScale::ease(50, 40, 33.4), 50 + (44 - 50) / 5.0);
  EXPECT_DOUBLE_EQ(ProfScale::ease(50, 1, 33.4), 50 + (33.4 * 1.3 - 50) / 5);
  EXPECT_DOUBLE_EQ(ProfScale::ease(50, 900, 33.4), 50 + (33.4 * 5 - 50) / 5);
  // Ruler steps: a power of ten near a sixth of the window, widened until 77 pixels apart.
  EXPECT_DOUBLE_EQ(ProfScale::ruler_step({0, 6000}, 600, 77), 1000);
  EXPECT_DOUBLE_EQ(ProfScale::ruler_step({0, 6000}, 300, 77), 2000);
  EXPECT_DOUBLE_EQ(ProfScale::ruler_step({0, 6000}, 100, 77), 5000);
  // Durations: three decimals below 10 ms, one from there.
  EXPECT_EQ(ProfScale::ms(9999), "9.999");
  EXPECT_EQ(ProfScale::ms(10000), "10.0");
  EXPECT_EQ(ProfScale::ms(250), "0.250");
  // A label keeps one colour, in the muted range of value 0.42 .. 0.59.
  for (const char* label : {"J9", "J14", "server/ping", ""}) {
    const Color c = ProfScale::colour(label);
    const float v = std::max({c.r, c.g, c.b});
    EXPECT_GE(v, 0.42f - 1e-4f) << label;
    EXPECT_LE(v, 0.60f) << label;
    EXPECT_EQ(ProfScale::colour(label).r, c.r);
  }
  EXPECT_NE(ProfScale::hash("J9"), ProfScale::hash("J14"));
  EXPECT_TRUE(ProfScale::holds("J11 Input", "input"));
  EXPECT_FALSE(ProfScale::holds("J9", "input"));
}

// A panel built but not opened (no host, no stamps), with a recorder of its own.
struct Panel {
  Prof p;
  Panel() {
    p.start();
    p.rec = std::make_shared<ProfRec>();
    p.timeline()->set_size({600, 400});
    p.bars()->set_size({600, 56});
  }
  // A chunk of records on a lane whose labels are `labels`.
  void chunk(std::string_view lane, std::vector<std::string> labels, std::vector<std::int32_t> records,
             std::int64_t shift = 0) {
    ProfRec::Lane& l = p.rec->lane(lane);
    for (auto& t : labels) l.id(t);
    l.take(std::move(records), shift);
  }
  // Only these lanes shown.
  void only(std::initializer_list<std::string_view> shown) {
    for (const auto& l : p.rec->lanes)
      if (std::find(shown.begin(), shown.end(), l->name) == shown.end()) p.off.insert(l->name);
  }
  void window(double l, double r) {
    p.left_ = l;
    p.right_ = r;
    p.timeline()->redraw();
  }
  std::vector<ProfTimeline::Box> boxes(std::string_view lane) const {
    std::vector<ProfTimeline::Box> out;
    for (const auto& b : p.timeline()->scene().boxes)
      if (b.lane == lane) out.push_back(b);
    return out;
  }
  bool text(std::string_view t) const {
    for (const auto& it : p.timeline()->scene().items)
      if (it.text == t) return true;
    return false;
  }
};

TEST(ProfTimelineRows, LanesStackTheirSpansByDepthAndEmptyLanesTakeAHeaderAndTwoPixels) {
  Panel t;
  t.p.frames = {{0, 6000}};
  // J9 [0, 6000) holding J14 [100, 3100) holding J25 [200, 1200); a depth of 70 draws at 62; a
  // label index past the lane's labels draws as "?".
  t.chunk("main thread", {"J9", "J14", "J25", "deep"},
          {2, 200, 1000, 2, 1, 100, 3000, 1, 0, 0, 6000, 0, 3, 4000, 500, 70, 9, 5000, 600, 3});
  t.only({"main thread", "scripts"});
  t.p.timeline()->set_size({600, 900});
  t.window(0, 6000);
  const auto main = t.boxes("main thread");
  ASSERT_EQ(main.size(), 5u);
  // Rows start at 16: a 14-pixel header, then depth rows of 14 from 31.
  struct Want {
    const char* name;
    float a, b, y;
  } want[] = {{"J25", 20, 120, 31 + 28},
              {"J14", 10, 310, 31 + 14},
              {"J9", 0, 600, 31},
              {"deep", 400, 450, 31 + 62 * 14},
              {"?", 500, 560, 31 + 3 * 14}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(main[i].name, want[i].name);
    EXPECT_FLOAT_EQ(main[i].a, want[i].a);
    EXPECT_FLOAT_EQ(main[i].b, want[i].b);
    EXPECT_FLOAT_EQ(main[i].y, want[i].y);
  }
  // Texts inside boxes wider than 26 pixels: the name and the duration in milliseconds.
  EXPECT_TRUE(t.text("J9 6.000"));
  EXPECT_TRUE(t.text("J14 3.000"));
  // After the main lane (deepest 62): 63 rows and 3 pixels; then "scripts" with no chunks.
  EXPECT_TRUE(t.text("scripts   (nothing)"));
  EXPECT_TRUE(t.text("main thread"));
  const float after = 16 + 15 + 63 * 14 + 3 + 15 + 2;
  EXPECT_FLOAT_EQ(t.p.deep, after - 900);
  // Scrolled down, the rows move up by the scroll.
  t.p.scroll = 20;
  t.p.timeline()->redraw();
  EXPECT_FLOAT_EQ(t.boxes("main thread")[2].y, 31 - 20);
  // A lane that is hidden leaves the timeline.
  t.p.off.insert("main thread");
  t.p.timeline()->redraw();
  EXPECT_TRUE(t.boxes("main thread").empty());
  EXPECT_FALSE(t.text("main thread"));
}

TEST(ProfTimelineRows, SpansUnderHalfAPixelPastTheLastBoxAtTheirDepthMergeIntoOne) {
  Panel t;
  t.p.frames = {{0, 6000}};
  // At 0.1 pixel per microsecond, ten 1-µs spans 1 µs apart: the first is widened to 0.7
  // pixels and none of the next reaches half a pixel past it. The eleventh ends at 1.1 pixels
  // (not drawn); one ending at 1.3 is.
  std::vector<std::int32_t> r;
  for (int i = 0; i < 11; ++i) r.insert(r.end(), {0, i, 1, 0});
  r.insert(r.end(), {0, 12, 1, 0});
  // The same at depth 1 elsewhere is measured against its own depth's last box.
  r.insert(r.end(), {0, 0, 1, 1});
  t.chunk("main thread", {"tiny"}, r);
  t.only({"main thread"});
  t.window(0, 6000);
  const auto b = t.boxes("main thread");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_FLOAT_EQ(b[0].a, 0);
  EXPECT_NEAR(b[0].b, 0.7f, 1e-5);
  EXPECT_NEAR(b[1].a, 1.2f, 1e-5);
  EXPECT_EQ(b[2].depth, 1);
  // Spans left of the window or past its right edge are not drawn; a span that starts before
  // the window is cut at its left edge.
  t.chunk("physics", {"J10"}, {0, 100, 50, 0, 0, 200, 3000, 0, 0, 7000, 100, 0});
  t.only({"physics"});
  t.p.off.erase("physics");
  t.p.off.insert("main thread");
  t.window(1000, 2000);
  const auto ph = t.boxes("physics");
  ASSERT_EQ(ph.size(), 1u);
  EXPECT_FLOAT_EQ(ph[0].a, 0);
  EXPECT_FLOAT_EQ(ph[0].b, 600);
}

TEST(ProfTimelineRows, HoverNamesTheSpanAndItsTotalsAndSearchMarksMatchingLabels) {
  Panel t;
  t.p.frames = {{0, 6000}};
  t.chunk("main thread", {"J9", "J14"}, {1, 1000, 2000, 1, 1, 4000, 12000, 1, 0, 0, 6000, 0}, 500);
  t.only({"main thread"});
  t.p.count(0);
  // Over J14 at depth 1 (y 45 .. 59), x = 1500 µs + shift 500 → 200 px.
  t.p.mouse = {200, 50};
  t.window(0, 6000);
  ASSERT_TRUE(t.p.over);
  EXPECT_EQ(t.p.over->label, "J14");
  EXPECT_EQ(t.p.over->lane, "main thread");
  EXPECT_EQ(t.p.over->start, 1500);
  EXPECT_EQ(t.p.over->duration, 2000);
  EXPECT_TRUE(t.text("J14"));
  EXPECT_TRUE(t.text("2.000 ms"));
  EXPECT_TRUE(t.text("in all 2 times, 14.0 ms, longest 12.0 ms"));
  // Within one pixel of a box's side still hovers it; further off nothing does.
  t.p.mouse = {350 + 0.9f, 50};
  t.p.timeline()->redraw();
  EXPECT_TRUE(t.p.over);
  t.p.mouse = {350 + 1.5f, 50};
  t.p.timeline()->redraw();
  EXPECT_FALSE(t.p.over);
  // A search word: matching labels amber, the rest their colour darkened by 65 %.
  t.p.search("j1");
  const auto b = t.boxes("main thread");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_GT(b[0].colour.r, 0.9f);
  EXPECT_GT(b[0].colour.g, 0.6f);
  EXPECT_LT(b[0].colour.b, 0.3f);
  const Color j9 = ProfScale::colour("J9");
  EXPECT_NEAR(b[2].colour.r, j9.r * 0.35f, 1e-5);
  EXPECT_NEAR(b[2].colour.g, j9.g * 0.35f, 1e-5);
}

TEST(ProfTimelineRows, OnlyChunksInTheWindowAreVisitedAndATenSecondRecordingDrawsFast) {
  Panel t;
  // Ten seconds of 60 frames a second on four lanes, 30 spans per frame each at three depths.
  ProfRec& r = *t.p.rec;
  constexpr int FRAMES = 600, FRAME_US = 16'666;
  for (int f = 0; f < FRAMES; ++f) {
    const std::int32_t s = f * FRAME_US;
    t.p.frames.emplace_back(s, FRAME_US);
    for (std::string_view name : {"main thread", "physics", "network", "GPU"}) {
      ProfRec::Lane& l = r.lane(name);
      for (int k = 0; k < 10; ++k) {
        const std::int32_t at = s + k * 1600;
        l.raw.insert(l.raw.end(), {l.id("leaf"), at + 10, 300, 2, l.id("mid"), at, 800, 1,
                                   l.id("zone" + std::to_string(k)), at, 1600, 0});
      }
      l.cut(s, s + FRAME_US);
    }
  }
  t.p.count(0);
  // One frame in view: a few chunks per lane are looked at, not the recording.
  t.window(300 * FRAME_US, 301 * FRAME_US);
  EXPECT_LE(t.p.timeline()->scene().visited, 4u * 3 * 30);
  EXPECT_GT(t.boxes("main thread").size(), 20u);
  // The whole recording in view, redrawn as often as the panel would at most.
  const auto began = std::chrono::steady_clock::now();
  constexpr int RUNS = 20;
  for (int i = 0; i < RUNS; ++i) t.window(0, double(FRAMES) * FRAME_US);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count() / RUNS;
  RecordProperty("whole_recording_redraw_ms", std::to_string(ms));
  std::printf("timeline redraw of a 10-second recording (%zu records): %.3f ms\n",
              t.p.timeline()->scene().visited, ms);
  // Boxes under half a pixel merge: the drawn boxes stay near the pixels of the rows.
  EXPECT_LT(t.p.timeline()->scene().boxes.size(), 4u * 3 * 600);
  EXPECT_LT(ms, 100) << "far beyond a few milliseconds";
}

TEST(ProfControls, ZoomShowWorstAndLongestMoveTheWindow) {
  Panel t;
  t.p.frames = {{0, 10000}, {10000, 30000}, {40000, 30000}, {70000, 5000}};
  t.chunk("main thread", {"J9", "J14"}, {1, 20000, 100, 1, 1, 42000, 900, 1, 0, 10000, 30000, 0});
  t.p.count(0);
  t.p.fill();
  // Zoom in stops at 4 µs, out at 30 s, however often the wheel turns.
  t.window(0, 1000);
  for (int i = 0; i < 100; ++i) t.p.zoom(300, 0.8);
  EXPECT_NEAR(t.p.right_ - t.p.left_, 4, 1e-9);
  for (int i = 0; i < 200; ++i) t.p.zoom(300, 1.25);
  EXPECT_NEAR(t.p.right_ - t.p.left_, 30e6, 1e-3);
  // Showing a span of no length gives 2 µs.
  t.p.show_(5000, 5000);
  EXPECT_DOUBLE_EQ(t.p.right_ - t.p.left_, 2);
  // The longest frame: the first of the largest duration.
  t.p.worst();
  EXPECT_DOUBLE_EQ(t.p.left_, 10000 - 600);
  EXPECT_DOUBLE_EQ(t.p.right_, 40000 + 600);
  // The longest span among the table's rows (J9, 30 ms): paused, from at − most / 2.
  t.p.longest();
  EXPECT_TRUE(t.p.held);
  EXPECT_DOUBLE_EQ(t.p.left_, 10000 - 15000 - 60000 * 0.02);
  EXPECT_DOUBLE_EQ(t.p.right_, 10000 + 45000 + 60000 * 0.02);
  // With a search word the rows hold only J14: its longest.
  t.p.search("J14");
  t.p.longest();
  EXPECT_DOUBLE_EQ(t.p.left_, 42000 - 450 - 36);
}

TEST(ProfControls, TheStripNoteLimitAndLaneButtons) {
  Panel t;
  t.p.frames = {{0, 10000}, {10000, 40000}};
  t.p.info();
  const auto& items = t.p.strip()->items();
  ASSERT_EQ(items.size(), 4 + std::size(ProfRec::STANDARD));
  EXPECT_EQ(items[0].label, "Pause");
  EXPECT_FALSE(items[0].on);
  EXPECT_EQ(items[1].label, "Longest frame");
  EXPECT_EQ(items[2].label, "Limit 33.4 ms");
  EXPECT_EQ(items[3].label, "Save as HTML");
  EXPECT_EQ(items[4].label, "main thread");
  EXPECT_TRUE(items[4].on);
  EXPECT_EQ(t.p.note(), "sums of the last 30   2 frames, 1 over 33.4 ms   ");
  // A limit set from outside the cycle goes to 6.9, and the note says so.
  t.p.limit = 12;
  t.p.press("limit");
  EXPECT_DOUBLE_EQ(t.p.limit, 6.9);
  EXPECT_EQ(t.p.strip()->items()[2].label, "Limit 6.9 ms");
  EXPECT_EQ(t.p.note(), "sums of the last 30   2 frames, 2 over 6.9 ms   ");
  // A lane button hides the lane and unlights; a second press shows it again.
  t.p.press("lane:physics");
  EXPECT_TRUE(t.p.off.contains("physics"));
  EXPECT_FALSE(t.p.strip()->items()[6].on);
  t.p.press("lane:physics");
  EXPECT_FALSE(t.p.off.contains("physics"));
  // Pause reads "Go on", lit, and the note says how to go on.
  t.p.press("pause");
  EXPECT_TRUE(t.p.held);
  EXPECT_EQ(t.p.strip()->items()[0].label, "Go on");
  EXPECT_TRUE(t.p.strip()->items()[0].on);
  EXPECT_EQ(t.p.note().rfind("stopped: wheel, drag, right click; Pause goes on   2 frames", 0), 0u)
      << t.p.note();
  // "Longest frame" shows the 40-ms frame.
  t.p.press("worst");
  EXPECT_DOUBLE_EQ(t.p.left_, 10000 - 800);
  // Without a recorder the strip is empty.
  t.p.rec.reset();
  t.p.info();
  EXPECT_TRUE(t.p.strip()->items().empty());
}

TEST(ProfControls, TheTableSortsFiltersAndTotalsAndAClickShowsTheLabel) {
  Panel t;
  t.p.frames = {{0, 10000}, {10000, 10000}};
  // main: J9 twice 10 ms holding J14 (4 ms, then 1 ms); physics: J10 three times 6 ms.
  t.chunk("main thread", {"J9", "J14"},
          {1, 100, 4000, 1, 0, 0, 10000, 0, 1, 10100, 1000, 1, 0, 10000, 10000, 0});
  t.chunk("physics", {"J10"}, {0, 0, 6000, 0, 0, 6000, 6000, 0, 0, 12000, 6000, 0});
  t.p.count(0);
  t.p.fill();
  Table& table = *t.p.table();
  auto labels = [&] {
    std::string out;
    for (const auto& r : t.p.rows) out += r.label + ",";
    return out;
  };
  // At first by "Sum ms", largest first.
  EXPECT_EQ(labels(), "J9,J10,J14,");
  ASSERT_EQ(table.count(), 3);
  const auto row = table.row(0);
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[0].text, "J9");
  EXPECT_EQ(row[1].text, "main thread");
  EXPECT_EQ(row[2].text, "20.00");   // sum
  EXPECT_EQ(row[3].text, "15.00");   // own: 20 less the 5 of J14
  EXPECT_EQ(row[4].text, "10.000");  // per frame over 2 frames
  EXPECT_EQ(row[5].text, "10.00");
  EXPECT_EQ(row[6].text, "2");
  // The longest in the warning colour once beyond half the limit (33.4 / 2).
  EXPECT_FALSE(row[5].colour);
  t.p.limit = 16.7;
  EXPECT_TRUE(table.row(0)[5].colour);
  // Each column sorts by its own key, in the table's direction; ties keep the order of the sums.
  struct Sort {
    int col;
    bool down;
    const char* want;
  } sorts[] = {{0, false, "J10,J14,J9,"}, {0, true, "J9,J14,J10,"}, {1, false, "J14,J9,J10,"},
               {3, true, "J10,J9,J14,"},  {5, true, "J9,J10,J14,"}, {6, true, "J10,J14,J9,"},
               {6, false, "J14,J9,J10,"}, {4, false, "J14,J10,J9,"}};
  for (const auto& s : sorts) {
    table.sort = s.col;
    table.down = s.down;
    t.p.fill();
    EXPECT_EQ(labels(), s.want) << s.col << (s.down ? " down" : " up");
  }
  // The search word filters, ignoring case; a hidden lane leaves the table but not the summary.
  t.p.search("j1");
  EXPECT_EQ(labels(), "J14,J10,");
  t.p.search("");
  t.p.press("lane:physics");
  t.p.fill();
  EXPECT_EQ(labels(), "J14,J9,");
  EXPECT_TRUE(t.p.summary()["lanes"].contains("physics"));
  // A click on a row: its label in the search field, paused, shown from at − most to at + 2 most.
  table.sort = 2;
  table.down = true;
  t.p.fill();
  table.picked.emit(1, 10, UiEvent{});
  EXPECT_EQ(t.p.search_field()->text(), "J14");
  EXPECT_EQ(t.p.word, "j14");
  EXPECT_TRUE(t.p.held);
  EXPECT_DOUBLE_EQ(t.p.left_, 100 - 4000 - 12000 * 0.02);
  EXPECT_EQ(labels(), "J14,");
}

UiEvent pointer(UiEvent::Kind kind, Vec2 at, int button = 0) {
  UiEvent e;
  e.kind = kind;
  e.device = UiEvent::Device::mouse;
  e.button = button;
  e.position = at;
  return e;
}

TEST(ProfInput, BarsPickFramesAndTheTimelinePansZoomsScrollsAndShowsASpan) {
  Panel t;
  for (int i = 0; i < 10; ++i) t.p.frames.emplace_back(i * 20000, 20000);
  t.chunk("main thread", {"J9"}, {0, 60000, 20000, 0});
  t.only({"main thread"});
  // A press left of the oldest frame's slot picks the oldest; a drag follows the pointer.
  ProfBars& bars = *t.p.bars();
  bars.gui_input(pointer(UiEvent::Kind::press, {3, 20}, 1), {3, 20});
  EXPECT_TRUE(t.p.held);
  EXPECT_DOUBLE_EQ(t.p.left_, 0 - 400);
  bars.gui_input(pointer(UiEvent::Kind::motion, {599.5f, 20}), {599.5f, 20});
  EXPECT_DOUBLE_EQ(t.p.left_, 180000 - 400);
  bars.gui_input(pointer(UiEvent::Kind::release, {597, 20}, 1), {597, 20});
  bars.gui_input(pointer(UiEvent::Kind::motion, {300, 20}), {300, 20});
  EXPECT_DOUBLE_EQ(t.p.left_, 180000 - 400);  // no button held: no pick

  ProfTimeline& tl = *t.p.timeline();
  t.window(0, 200000);  // 1000 µs... 600 px: 333.3 µs per pixel
  // Dragging right by 60 pixels moves the window 20 ms earlier.
  tl.gui_input(pointer(UiEvent::Kind::press, {100, 100}, 1), {100, 100});
  tl.gui_input(pointer(UiEvent::Kind::motion, {160, 100}), {160, 100});
  EXPECT_NEAR(t.p.left_, -20000, 1e-6);
  EXPECT_NEAR(t.p.right_, 180000, 1e-6);
  tl.gui_input(pointer(UiEvent::Kind::release, {160, 100}, 1), {160, 100});
  // The wheel zooms in by 0.8 about the pointer; Shift scrolls within 0 .. deep.
  UiEvent wheel = pointer(UiEvent::Kind::wheel, {300, 100});
  wheel.delta = {0, 1};
  tl.gui_input(wheel, {300, 100});
  EXPECT_NEAR(t.p.right_ - t.p.left_, 160000, 1e-6);
  EXPECT_NEAR(t.p.left_, 80000 - 80000, 1e-6);
  wheel.delta = {0, -1};
  wheel.modifiers = kModShift;
  tl.gui_input(wheel, {300, 100});
  EXPECT_FLOAT_EQ(t.p.scroll, std::min(30.0f, t.p.deep));
  // A right press on a hovered span shows it.
  t.window(0, 200000);
  const float x = float((60000 + 5000) * 600.0 / 200000);
  tl.gui_input(pointer(UiEvent::Kind::motion, {x, 35}), {x, 35});
  ASSERT_TRUE(t.p.over) << t.p.mouse.x;
  tl.gui_input(pointer(UiEvent::Kind::press, {x, 35}, 3), {x, 35});
  EXPECT_DOUBLE_EQ(t.p.left_, 60000 - 400);
  EXPECT_DOUBLE_EQ(t.p.right_, 80000 + 400);
}

TEST(ProfFollowing, EveryHalfSecondTheWindowAndTheSumsFollowTheNewestFrames) {
  Panel t;
  for (int i = 0; i < 40; ++i) t.p.frames.emplace_back(i * 10000, 10000);
  t.chunk("main thread", {"J9"}, {0, 0, 10000, 0});       // in frame 0: before the last 30
  t.chunk("main thread", {"J9"}, {0, 390000, 10000, 0});  // the newest frame
  t.p.tick(0.2);
  EXPECT_DOUBLE_EQ(t.p.right_, 1);  // not yet
  t.p.tick(0.3);
  EXPECT_DOUBLE_EQ(t.p.left_, 360000);
  EXPECT_DOUBLE_EQ(t.p.right_, 400000);
  EXPECT_EQ(t.p.total, 30);
  ASSERT_EQ(t.p.rows.size(), 1u);
  EXPECT_EQ(t.p.rows[0].n, 1);
  // Paused, nothing follows.
  t.p.hold(true);
  t.p.frames.emplace_back(400000, 10000);
  t.p.tick(0.5);
  EXPECT_DOUBLE_EQ(t.p.right_, 400000);
}

}  // namespace
}  // namespace kiv
