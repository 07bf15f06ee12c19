// Chat bubbles: stripping the markup, queues per speaker, distance rules, the local player's
// first-person rule, stacking with tails, the look's checks and gradient bands.
#include "core/bubbles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/canvas_layer.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(BubblesBare, MarkupIsStrippedAndEntitiesDecoded) {
  std::pair<std::string, std::string> cases[] = {
      {"<b></b>", ""},
      {"   \t ", ""},
      {"fish &amp; chips", "fish & chips"},
      {"&amp;lt;", "&lt;"},  // "&amp;" last: no double decoding
      {"<font color=\"#f00\">red</font> <i>x</i>", "red x"},
      {"a < b > c", "a  c"},
      {"1 < 2", "1 < 2"},  // no closing ">": not a tag
      {"<<b>x", "<x"},
      {"  &quot;hi&quot; &apos;", "\"hi\" '"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Bubbles::bare(in), out) << in;
  // A long text of opening marks is one scan, not a recursion.
  EXPECT_EQ(Bubbles::bare(std::string(200000, '<')).size(), 200000u);
}

TEST(BubblesConf, ScriptValuesAreCheckedAndHeldInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  json given = {{"px", nan},
                {"most", 1e12},
                {"stay", -5},
                {"clear", 3},
                {"back", {1, 0}},
                {"ink", {0.5, 0.5, 0.5}},
                {"pads", {1, 2, 3, 1e9}},
                {"own", {1, nan, 0}},
                {"tail", "yes"},
                {"font", std::string(500, 'a')}};
  json c = Bubbles::conf(given);
  EXPECT_EQ(c["px"], 16);
  EXPECT_EQ(c["most"], 20);
  EXPECT_EQ(c["stay"], 0.0);
  EXPECT_EQ(c["clear"], 1.0);
  EXPECT_EQ(c["back"], Bubbles::PLAIN()["back"]);
  EXPECT_EQ(c["ink"], json({0.5, 0.5, 0.5}));
  EXPECT_EQ(c["pads"], json({1.0, 2.0, 3.0, 200.0}));
  EXPECT_EQ(c["own"], Bubbles::PLAIN()["own"]);
  EXPECT_EQ(c["tail"], true);
  EXPECT_EQ(c["font"].get<std::string>().size(), 200u);
}

// A layer over an 800 × 600 view, camera at the origin looking down −z, speakers placed by key.
class BubbleLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    layer.set_rect(Rect2{0, 0, 800, 600});
    layer.seams.now = [this] { return clock; };
    layer.seams.welcome = [] { return true; };
    layer.seams.lens = [this] { return cam; };
    layer.seams.spot = [this](Bubbles::Key k, const json&) -> std::optional<Vec3> {
      auto it = where.find(k);
      if (it == where.end()) return std::nullopt;
      return it->second;
    };
    layer.seams.own = [] { return std::optional<Bubbles::Key>(1); };
    layer.seams.named = [](std::string_view n) {
      return n == "Ada" ? std::vector<Bubbles::Key>{2} : std::vector<Bubbles::Key>{};
    };
    layer.seams.key_of = [](int id) { return std::optional<Bubbles::Key>(id); };
  }
  std::vector<Bubbles::Drawn> frame(double dt = 0.2) {
    clock += dt;
    layer.step(dt);
    return layer.drawn;
  }
  Bubbles layer;
  double clock = 100;
  Camera cam;
  std::map<Bubbles::Key, Vec3> where{
      {1, {0, 0, -0.5f}}, {2, {0, 0, -20}}, {3, {0, 0, -60}}, {4, {0, 0, -150}}};
};

TEST_F(BubbleLayer, QueuesKeepTheNewestAndEmptyTextsQueueNothing) {
  layer.say(2, "<b></b>");
  layer.say(2, "   ");
  EXPECT_TRUE(layer.said.empty());
  EXPECT_FALSE(layer.running);
  for (const char* t : {"one", "two", "three", "four"}) layer.say_name("Ada", t);
  ASSERT_EQ(layer.said[2].size(), 3u);
  EXPECT_EQ(layer.said[2].front().text, "two");
  layer.say(2, "alone", {{"most", 1}});
  ASSERT_EQ(layer.said[2].size(), 1u);
  EXPECT_EQ(layer.said[2].front().text, "alone");
  layer.say_name("Nobody", "lost");
  EXPECT_EQ(layer.said.size(), 1u);
}

TEST_F(BubbleLayer, NewestStandsLowestWithTheTailAndOlderOnesStackAbove) {
  layer.say(2, "first");
  clock += 1;
  layer.say(2, "second");
  auto d = frame();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].text, "second");
  EXPECT_EQ(d[1].text, "first");
  EXPECT_LT(d[1].rect.y + d[1].rect.h, d[0].rect.y);  // above, with the gap
  EXPECT_NEAR(d[0].rect.y - (d[1].rect.y + d[1].rect.h), 6, 0.01);
  // Centred on the speaker's screen x (the view's middle).
  EXPECT_NEAR(d[0].rect.x + d[0].rect.w / 2, 400, 1);
  // The font size is the kit's scaled size of 16.
  EXPECT_GT(d[0].px, 10);
}

TEST_F(BubbleLayer, DistanceRulesAndFirstPerson) {
  layer.say(1, "mine");   // the local player, 0.5 from the camera: first person hides it
  layer.say(3, "far a");  // beyond 40: only the newest, as "…"
  layer.say(3, "far b");
  layer.say(4, "gone");  // beyond 100: nothing
  auto d = frame();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].who, 3);
  EXPECT_EQ(d[0].text, "\xE2\x80\xA6");
  // Moving the local player away from the camera shows its bubble.
  where[1] = {0, 0, -5};
  d = frame();
  EXPECT_EQ(d.size(), 2u);
}

TEST_F(BubbleLayer, BubblesFadeAndExpireAndTheUpdateStops) {
  layer.say(2, "hello", {{"stay", 2}});
  frame(0.06);
  EXPECT_TRUE(layer.running);
  frame(1.0);
  EXPECT_EQ(layer.drawn.size(), 1u);
  frame(1.0);
  EXPECT_TRUE(layer.said.empty());
  EXPECT_FALSE(layer.running);
  EXPECT_TRUE(layer.drawn.empty());
}

TEST_F(BubbleLayer, NothingShowsBeforeTheWelcomeOrBehindTheCamera) {
  layer.say(2, "hi");
  layer.seams.welcome = [] { return false; };
  EXPECT_TRUE(frame().empty());
  layer.seams.welcome = [] { return true; };
  where[2] = {0, 0, 5};
  EXPECT_TRUE(frame().empty());
  where[2] = {0, 0, -20};
  EXPECT_EQ(frame().size(), 1u);
}

TEST_F(BubbleLayer, AVoiceRingStandsLowestAndTakesTheTail) {
  layer.speaks(2, 0.5);
  auto d = frame(0.1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].voice);
  layer.say(2, "talking");
  d = frame(0.1);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_TRUE(d[0].voice);
  EXPECT_LT(d[1].rect.y + d[1].rect.h, d[0].rect.y);
  // The ring ends 0.6 s after the last positive level; a level of 0 does not refresh it.
  layer.speaks(2, 0);
  d = frame(0.6);
  EXPECT_EQ(d.size(), 1u);
  EXPECT_FALSE(d[0].voice);
}

TEST_F(BubbleLayer, GradientsAreCutIntoRowsOrColumns) {
  auto boxes = [&](double turn) {
    layer.said.clear();
    layer.order.clear();
    layer.say(2, "graded", {{"grad", {{"turn", turn}, {"ink", {{0, 1, 0, 0}, {1, 0, 0, 1}}}}}});
    frame();
    CanvasLayer out(0);
    layer.draw(out);
    std::vector<Rect2> bands;
    for (const auto& item : out.items())
      if (auto* p = std::get_if<CanvasItem::Polygon>(&item.shape)) {
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        for (Vec2 q : p->points)
          x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        bands.push_back({x0, y0, x1 - x0, y1 - y0});
      }
    if (!bands.empty()) bands.pop_back();  // the tail
    return bands;
  };
  auto rows = boxes(90);
  ASSERT_GE(rows.size(), 6u);
  EXPECT_GT(rows[0].w, rows[0].h);
  auto cols = boxes(0);
  ASSERT_GE(cols.size(), 6u);
  EXPECT_LT(cols[1].w, layer.drawn[0].rect.w / 4);
  // Along the turn the colour runs from the first keypoint to the last.
  const Rect2 r{0, 0, 100, 40};
  json g = {{"turn", 0}, {"ink", {{0, 1, 0, 0}, {1, 0, 0, 1}}}, {"clear", {{0, 0.0}, {1, 1.0}}}};
  EXPECT_NEAR(Bubbles::ramp(g, {0, 20}, r).r, 1, 1e-4);
  EXPECT_NEAR(Bubbles::ramp(g, {100, 20}, r).b, 1, 1e-4);
  EXPECT_NEAR(Bubbles::ramp(g, {50, 20}, r).a, 0.5, 1e-4);
  // Keypoint lists that are empty or broken leave white.
  EXPECT_EQ(Bubbles::ramp({{"ink", "x"}}, {5, 5}, r), (Color{1, 1, 1, 1}));
}

TEST_F(BubbleLayer, AFontNameThatIsNotAPlainContentNameIsNeverFetched) {
  std::vector<std::string> asked;
  layer.seams.fetch = [&](const std::string& n, std::function<void(std::string)> done) {
    asked.push_back(n);
    done({});
  };
  layer.say(2, "a", {{"font", "../../etc/passwd"}});
  layer.say(3, "b", {{"font", "fonts/Good-1.ttf"}});
  frame();
  EXPECT_EQ(asked, (std::vector<std::string>{"fonts/Good-1.ttf"}));
  // A failed font leaves the interface font: the bubble still shows.
  EXPECT_EQ(layer.drawn.size(), 2u);
  for (const auto& d : layer.drawn) EXPECT_FALSE(d.font);
}

}  // namespace
}  // namespace kiv
