// The frame-phase timer: its median rule, and the four phases it tells apart in frames whose
// phases take known times on a fake clock.
#include "phone_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(Split, TheMedianIsTheMiddleOfTheSortedListRoundedToHundredths) {
  struct Case {
    std::vector<double> list;
    double want;
  };
  const Case cases[] = {
      {{}, 0},
      {{7.5}, 7.5},
      {{1, 2}, 2},     // an even count takes the upper middle
      {{9, 1, 5}, 5},  // sorted first
      {{3, 100, 2, 1}, 3},
      {{1.234, 1.236, 0.1}, 1.23},
      {{1.236}, 1.24},
      {{0.004}, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Split::median(c.list), c.want) << ::testing::PrintToString(c.list);
}

// Moves the fake clock on when its per-frame callback runs: before the timer's, which runs last.
struct Busy : Node {
  std::uint64_t* now;
  std::uint64_t by;
  Busy(std::uint64_t* n, std::uint64_t b) : now(n), by(b) {}
  void process(double) override { *now += by; }
};

TEST(Split, EachPhaseIsTheTimeBetweenItsMarkAndThePreviousOne) {
  static std::uint64_t now = 1'000'000;  // microseconds
  Clock::set_source([] { return now; });
  RenderServer server(std::make_unique<NullBackend>());
  RenderServer* rs = &server;
  SceneTree tree;
  Node* parent = tree.root()->add_child(std::make_unique<Node>("main"));
  parent->add_child(std::make_unique<Busy>(&now, 2000));  // the other nodes: 2 ms
  // Deferred work before drawing, 3 ms: its hook comes before the timer's.
  const auto before = rs->pre_draw_add([] { now += 3000; });

  std::optional<json> got;
  spawn([](Node* p, RenderServer* r, std::optional<json>* out) -> Task<void> {
    auto job = Split::run(*p, r);
    *out = co_await job;
  }(parent, rs, &got));
  ASSERT_NE(parent->find("Split"), nullptr);
  EXPECT_EQ(parent->find("Split")->process_priority, Split::PRIORITY);
  // Drawing itself, 4 ms: a hook after the timer's.
  const auto drawing = rs->pre_draw_add([] { now += 4000; });

  int frames = 0;
  for (; frames < 200 && !got; ++frames) {
    now += 1000;  // the loop and the input between frames: 1 ms
    tree.frame(1.0 / 60);
    rs->draw();
  }
  tree.frame(1.0 / 60);  // the timer is freed at the end of a frame
  rs->pre_draw_remove(before);
  rs->pre_draw_remove(drawing);
  Clock::reset_source();

  ASSERT_TRUE(got) << "the timer answers after its draws";
  // One post-draw signal a drawn frame; the answer comes at the start of the frame after the last.
  EXPECT_EQ(frames, Split::DRAWS + 1);
  EXPECT_EQ(*got, (json{{"loop and physics", 1.0}, {"nodes", 2.0}, {"put off", 3.0}, {"drawing", 4.0}}));
  EXPECT_EQ(parent->find("Split"), nullptr) << "the timer is freed after it answered";
  // Its hooks went with it: drawing on marks nothing and costs nothing.
  const std::uint64_t at = now;
  rs->draw();
  EXPECT_EQ(now, at);
}

TEST(Split, ARendererThatNeverDrawsEndsTheWaitAtTheLimit) {
  const double was = Split::wait_most_s;
  Split::wait_most_s = 0.5;
  RenderServer idle(std::make_unique<NullBackend>());
  SceneTree tree;
  Node* parent = tree.root()->add_child(std::make_unique<Node>("main"));
  std::optional<json> got;
  spawn([](Node* p, RenderServer* r, std::optional<json>* out) -> Task<void> {
    auto job = Split::run(*p, r);
    *out = co_await job;
  }(parent, &idle, &got));
  for (int i = 0; i < 60 && !got; ++i) tree.frame(1.0 / 60);
  tree.frame(1.0 / 60);
  Split::wait_most_s = was;
  ASSERT_TRUE(got);
  for (std::string_view n : Split::NAMES) EXPECT_TRUE((*got)[std::string(n)].is_number()) << n;
  EXPECT_EQ((*got)["drawing"], 0.0);
  EXPECT_EQ(parent->find("Split"), nullptr);
}

}  // namespace
}  // namespace kiv
