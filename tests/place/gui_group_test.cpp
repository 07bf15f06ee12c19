// CanvasGroups with a UICorner cut everything drawn inside them to their rounded rectangle:
// fills, pictures, text and turned frames alike, whatever order the items paint in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "place/gui.h"
#include "platform/canvas_layer.h"
#include "platform/image.h"

namespace kiv {
namespace {

using json = nlohmann::json;

std::string png(int w, int h) {
  Image img{w, h, 4, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
  auto bytes = ImageCodec::encode_png(img);
  return std::string(bytes.begin(), bytes.end());
}

// A rounded group (9, corner 8 of 12 units) at 10, 10, 100 × 80 holding a picture (3), a text
// (4), a turned frame (5) and a plain group (6) with a frame (7); a frame (20) outside. The
// children's ids are below the group's, so they paint before it does.
struct Groups : ::testing::Test {
  Gui g;
  std::map<std::string, std::string> files;
  void SetUp() override {
    std::ifstream in(std::string(KIV_FIXTURES) + "/sample/asset/fonts/sans.ttf", std::ios::binary);
    files["fonts/sans.ttf"] = std::string(std::istreambuf_iterator<char>(in), {});
    files["555"] = png(4, 4);
    g.fetch = [this](const std::string& name, std::function<void(std::string)> done) {
      done(files.count(name) ? files[name] : std::string());
    };
    g.take(json::parse(R"([
      ["new", 9, "CanvasGroup", 0, {}],
      ["new", 8, "UICorner", 9, {"CornerRadius": ["ud", 0, 12]}],
      ["new", 3, "ImageLabel", 9, {"Image": "rbxassetid://555"}],
      ["new", 4, "TextLabel", 9, {}],
      ["new", 5, "Frame", 9, {}],
      ["new", 6, "CanvasGroup", 9, {}],
      ["new", 7, "Frame", 6, {}],
      ["new", 20, "Frame", 0, {}]])"));
    g.lay(json::parse(R"([
      ["gui", 9, 10, 10, 100, 80, 0, null, 0],
      ["gui", 3, 10, 10, 100, 80, 0, null, 1],
      ["gui", 4, 10, 10, 100, 30, 0, null, 2],
      ["txt", 4, "fonts/sans.ttf", 14, [[0, 15, 60, "Hi"]]],
      ["gui", 5, 20, 20, 60, 60, 30, null, 3],
      ["gui", 6, 10, 10, 50, 50, 0, null, 4],
      ["gui", 7, 10, 10, 50, 50, 0, null, 5],
      ["gui", 20, 200, 10, 30, 30, 0, null, 6]])"));
    for (int i = 0; i < 3; ++i) g.update(0);
  }
  CanvasLayer drawn() {
    CanvasLayer layer(0);
    g.draw(layer);
    return layer;
  }
};

template <class Shape>
int count(const CanvasLayer& l, bool cut) {
  int n = 0;
  for (const CanvasItem& it : l.items())
    if (std::holds_alternative<Shape>(it.shape) && it.round_clip.has_value() == cut) ++n;
  return n;
}

TEST_F(Groups, EverythingInsideIsCutToTheGroupsRoundedRectangle) {
  auto d = g.disc_of(*g.item(5));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rect, (Rect2{10, 10, 100, 80}));
  EXPECT_EQ(d->radius, 12);
  // A plain group between does not decide; the group never cuts itself; outside nothing is cut.
  ASSERT_TRUE(g.disc_of(*g.item(7)));
  EXPECT_EQ(g.disc_of(*g.item(7))->rect, d->rect);
  EXPECT_FALSE(g.disc_of(*g.item(9)));
  EXPECT_FALSE(g.disc_of(*g.item(20)));

  CanvasLayer l = drawn();
  EXPECT_EQ(count<CanvasItem::TexturedQuad>(l, true), 1);  // the picture
  EXPECT_EQ(count<CanvasItem::Text>(l, true), 1);
  EXPECT_EQ(count<CanvasItem::TexturedQuad>(l, false), 0);
  EXPECT_EQ(count<CanvasItem::Text>(l, false), 0);
  // Fills and legacy borders: the five items inside each draw a background and four border
  // sides, all cut; the group's own background (its corner drops its border) and the outside
  // frame's background and border are not.
  EXPECT_EQ(count<CanvasItem::Rect>(l, true), 5 * 5);
  EXPECT_EQ(count<CanvasItem::Rect>(l, false), 1 + 5);
  // The cut lies in the layer's coordinates, the same for the turned frame as for the rest.
  for (const CanvasItem& it : l.items())
    if (it.round_clip) {
      EXPECT_EQ(it.round_clip->rect, (Rect2{10, 10, 100, 80}));
      EXPECT_FLOAT_EQ(it.round_clip->radius, 12);
    }
}

TEST_F(Groups, TheCutFollowsTheGroupsMovesAndCorner) {
  // The group moves without a repaint; its contents are cut where it now is.
  g.lay(json::parse(R"([["gui", 9, 40, 30, 100, 80, 0, null, 0]])"));
  g.update(0);
  CanvasLayer moved = drawn();
  for (const CanvasItem& it : moved.items())
    if (it.round_clip) EXPECT_EQ(it.round_clip->rect, (Rect2{40, 30, 100, 80}));
  // Without its corner the group cuts nothing; nor does a group that is not shown.
  g.take(json::parse(R"([["del", 8]])"));
  g.update(0);
  EXPECT_EQ(count<CanvasItem::Rect>(drawn(), true), 0);
  g.take(json::parse(R"([["new", 8, "UICorner", 9, {"CornerRadius": ["ud", 0.5, 0]}]])"));
  g.update(0);
  ASSERT_TRUE(g.disc_of(*g.item(5)));
  EXPECT_EQ(g.disc_of(*g.item(5))->radius, 40);  // half the shorter side at most
  g.lay(json::parse(R"([["nogui", 9]])"));
  EXPECT_FALSE(g.disc_of(*g.item(5)));
  EXPECT_EQ(count<CanvasItem::TexturedQuad>(drawn(), true), 0);
}

}  // namespace
}  // namespace kiv
