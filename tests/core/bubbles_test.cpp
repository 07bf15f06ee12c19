// Chat bubbles: stripping the markup, queues per speaker, distance rules, the local player's
// first-person rule, stacking with tails, the look's checks and gradient bands.
#include "core/bubbles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/canvas_layer.h"
#include "platform/image.h"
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

// A picture file of w × h pixels, all one colour.
std::string png_of(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img;
  img.width = w;
  img.height = h;
  img.pixels.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4)
    img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = 255;
  auto bytes = ImageCodec::encode_png(img);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(BubbleLayer, AnImageSkinIsAskedForOnceAndDrawnOverTheBodyOnceItHasCome) {
  std::vector<std::string> asked;
  std::map<std::string, std::function<void(std::string)>> pending;
  layer.seams.fetch = [&](const std::string& n, std::function<void(std::string)> done) {
    asked.push_back(n);
    pending[n] = std::move(done);
  };
  auto items = [&] {
    CanvasLayer out(0);
    layer.draw(out);
    return out.items();
  };
  auto count = [](const std::vector<CanvasItem>& all, auto kind) {
    return std::count_if(all.begin(), all.end(),
                         [](const CanvasItem& i) { return std::holds_alternative<decltype(kind)>(i.shape); });
  };
  layer.say(2, "skinned", {{"image", {{"id", 12345}, {"ink", {1, 0.5, 0.5}}, {"clear", 0.5}}}});
  frame();
  frame();
  // Asked for once; until it comes the plain body stands.
  EXPECT_EQ(asked, (std::vector<std::string>{"12345"}));
  EXPECT_EQ(count(items(), CanvasItem::TexturedQuad{}), 0);
  EXPECT_EQ(count(items(), CanvasItem::Box{}), 1);
  pending["12345"](png_of(8, 8, 200, 10, 10));
  frame();
  auto all = items();
  ASSERT_EQ(count(all, CanvasItem::TexturedQuad{}), 1);
  // The skin lies over the body, stretched over the bubble, tinted at half its alpha.
  std::size_t box = 0, quad = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (std::holds_alternative<CanvasItem::Box>(all[i].shape)) box = i;
    if (std::holds_alternative<CanvasItem::TexturedQuad>(all[i].shape)) quad = i;
  }
  EXPECT_LT(box, quad);
  const auto& q = std::get<CanvasItem::TexturedQuad>(all[quad].shape);
  const Rect2 r = layer.drawn[0].rect;
  EXPECT_EQ(q.rect, r);
  ASSERT_TRUE(q.texture);
  EXPECT_EQ(q.texture->width, 8);
  EXPECT_NEAR(q.modulate.g, 0.5, 1e-4);
  EXPECT_NEAR(q.modulate.a, 0.5, 1e-4);  // faded in fully, then half clear

  // A nine-sliced skin: margins from the centre rectangle, drawn at `scale` from the corner.
  layer.say(3, "sliced", {{"image", {{"id", "kivassetid://777"}, {"slice", {2, 3, 6, 5}}, {"scale", 2}}}});
  frame();
  pending["p777"](png_of(8, 8, 10, 10, 200));
  frame();
  all = items();
  ASSERT_EQ(count(all, CanvasItem::NineSlice{}), 1);
  for (const auto& item : all)
    if (auto* n = std::get_if<CanvasItem::NineSlice>(&item.shape)) {
      EXPECT_EQ(n->margins, (StyleBox::Sides{2, 3, 2, 3}));
      const Rect2 s = layer.drawn[1].rect;
      EXPECT_NEAR(n->rect.w, s.w / 2, 1e-3);
      EXPECT_EQ(item.transform.xform(Vec2{0, 0}), s.position());
      EXPECT_EQ(item.transform.xform(Vec2{1, 0}) - s.position(), (Vec2{2, 0}));
      EXPECT_EQ(n->modulate, (Color{1, 1, 1, 1}));  // no tint: the picture's own colours
    }
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(BubbleLayer, BadSkinsLeaveThePlainBodyAndAreNotAskedForAgain) {
  std::vector<std::string> asked;
  std::map<std::string, std::string> files{{"1111", "not a picture"}, {"2222", png_of(8, 8, 0, 0, 0)}};
  layer.seams.fetch = [&](const std::string& n, std::function<void(std::string)> done) {
    asked.push_back(n);
    auto it = files.find(n);
    done(it == files.end() ? std::string() : it->second);
  };
  struct Case {
    json image;
    bool drawn;
  } cases[] = {
      {{{"id", 1111}}, false},                               // unreadable bytes
      {{{"id", 3333}}, false},                               // never came
      {{{"id", "../../etc/passwd"}}, false},                 // no asset number: never fetched
      {{{"id", 2222}, {"slice", {6, 6, 2, 2}}}, true},       // inside-out centre: stretched
      {{{"id", 2222}, {"slice", {0, 0, 90, 90}}}, true},     // beyond the picture: stretched
      {{{"id", 2222}, {"clear", 1}}, false},                 // wholly clear
  };
  for (const auto& c : cases) {
    layer.said.clear();
    layer.order.clear();
    layer.say(2, "x", {{"image", c.image}});
    frame();
    frame();
    CanvasLayer out(0);
    layer.draw(out);
    int quads = 0, boxes = 0;
    for (const auto& i : out.items()) {
      quads += std::holds_alternative<CanvasItem::TexturedQuad>(i.shape);
      boxes += std::holds_alternative<CanvasItem::Box>(i.shape);
      EXPECT_FALSE(std::holds_alternative<CanvasItem::NineSlice>(i.shape)) << c.image.dump();
    }
    EXPECT_EQ(quads, c.drawn ? 1 : 0) << c.image.dump();
    EXPECT_EQ(boxes, 1) << c.image.dump();
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"1111", "3333", "2222"}));
}

}  // namespace
}  // namespace kiv
