// The place GUI renderer headless: the mirror of the GUI instances (classes, dirty marking,
// removal, the tree's removed ids), its refusals of malformed ops, the layout ops' rectangles,
// and what painting puts into an item (fills, borders, strokes, corners, gradients, pictures,
// text), with pictures and fonts handed in through the fetch seam.
#include "place/gui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/canvas_layer.h"
#include "platform/font.h"
#include "platform/image.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using Id = Gui::Id;

json ops(const char* text) { return json::parse(text); }

// A screen with a frame (10) holding a corner (11), a stroke (12) with its own gradient (13),
// a gradient (14) and a label (15); a part (20) that is not mirrored.
constexpr const char* SCREEN = R"([
  ["new", 9, "ScreenGui", null, {}],
  ["new", 10, "Frame", 9, {"BackgroundColor3": ["c3", 0, 0, 1]}],
  ["new", 11, "UICorner", 10, {"CornerRadius": ["ud", 0.5, 0]}],
  ["new", 12, "UIStroke", 10, {"Thickness": 2}],
  ["new", 13, "UIGradient", 12, {}],
  ["new", 14, "UIGradient", 10, {}],
  ["new", 15, "TextLabel", 10, {}],
  ["new", 20, "Part", 9, {}]
])";

std::vector<Id> ids(const std::set<Id>& s) { return {s.begin(), s.end()}; }

struct Fetcher {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::function<void(std::string)>>> waiting;
  bool at_once = true;
  void install(Gui& g) {
    g.fetch = [this](const std::string& name, std::function<void(std::string)> done) {
      asked.push_back(name);
      if (at_once)
        done(files.count(name) ? files[name] : std::string());
      else
        waiting.push_back({name, done});
    };
  }
};

std::string png(int w, int h, std::uint8_t r = 255, std::uint8_t g = 0, std::uint8_t b = 0) {
  Image img{w, h, 4, {}};
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, 255});
  auto bytes = ImageCodec::encode_png(img);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<Gui::Cmd> of_kind(const Gui::E& e, Gui::Cmd::Kind k) {
  std::vector<Gui::Cmd> out;
  for (const auto& c : e.cmds)
    if (c.kind == k) out.push_back(c);
  return out;
}

TEST(GuiMirror, KeepsTheGuiClassesAndMarksWhatDecorationsDecorate) {
  Gui g;
  g.take(ops(SCREEN));
  // The screen and the part are not mirrored, and ops about them are ignored.
  EXPECT_EQ(g.record(9), nullptr);
  EXPECT_EQ(g.record(20), nullptr);
  g.take(ops(R"([["set", 20, "Color", ["c3", 1, 0, 0]], ["set", 9, "Enabled", false]])"));
  EXPECT_EQ(g.record(20), nullptr);
  // Children that are mirrored, in the order they joined; decorations touch their object.
  EXPECT_EQ(g.record(10)->kids, (std::vector<Id>{11, 12, 14, 15}));
  EXPECT_EQ(ids(g.dirty), (std::vector<Id>{10, 15}));

  struct Case {
    const char* what;
    const char* op;
    std::vector<Id> dirty;
  };
  const Case cases[] = {
      {"a corner's radius marks the frame", R"(["set", 11, "CornerRadius", ["ud", 0, 4]])", {10}},
      {"a gradient inside a stroke marks the object that holds the stroke", R"(["set", 13, "Rotation", 90])", {10}},
      {"a label marks itself", R"(["set", 15, "TextColor3", ["c3", 1, 1, 1]])", {15}},
      {"sets over ten ids marks each", R"(["sets", "BackgroundTransparency", [10, 15], [0.5, 0.25]])", {10, 15}},
      {"sets of CFrames changes nothing", R"(["sets", "CFrame", [10, 15], [["cf",0,0,0,1,0,0,0,1,0,0,0,1], ["cf",0,0,0,1,0,0,0,1,0,0,0,1]]])", {}},
      {"an id that is not mirrored", R"(["set", 99, "Visible", true])", {}},
  };
  for (const Case& c : cases) {
    g.dirty.clear();
    g.take(json::array({ops(c.op)}));
    EXPECT_EQ(ids(g.dirty), c.dirty) << c.what;
  }
  EXPECT_EQ(g.record(10)->p["BackgroundTransparency"], 0.5);
  EXPECT_FALSE(g.record(10)->p.contains("CFrame"));

  // A set to nothing brings back the grey default.
  g.take(ops(R"([["set", 10, "BackgroundColor3", null]])"));
  EXPECT_EQ(Gui::v(*g.record(10), "BackgroundColor3"), json::array({"c3", 0.639216f, 0.635294f, 0.647059f}));
  g.take(ops(R"([["set", 10, "BackgroundColor3", ["c3", 1, 0, 0]], ["set", 10, "BackgroundColor3"]])"));
  EXPECT_FALSE(g.record(10)->p.contains("BackgroundColor3"));
}

TEST(GuiMirror, RefusesMalformedOpsWithoutReadingPastThem) {
  Gui g;
  g.take(ops(SCREEN));
  g.dirty.clear();
  // Lists of unequal length are refused whole, not read past the shorter one.
  g.take(ops(R"([["sets", "BackgroundTransparency", [10, 15], [0.5]],
                 ["sets", "BackgroundTransparency", [10], [0.5, 0.7]],
                 ["sets", "BackgroundTransparency", 10, 0.5],
                 ["sets", 5, [10], [0.5]],
                 ["set", 10], ["set", "x", "y", 1], ["par"], ["del"], ["new", 1.5, "Frame", 0, {}],
                 7, null, [], {}])"));
  EXPECT_TRUE(g.dirty.empty());
  EXPECT_FALSE(g.record(10)->p.contains("BackgroundTransparency"));
  EXPECT_EQ(g.record(15)->p.count("BackgroundTransparency"), 0u);
}

TEST(GuiMirror, ParentingThatWouldCloseALoopIsRefused) {
  Gui g;
  g.take(ops(R"([["new", 1, "Frame", 0, {}], ["new", 2, "Frame", 1, {}], ["new", 3, "Frame", 2, {}]])"));
  g.take(ops(R"([["par", 1, 3], ["par", 2, 2], ["new", 1, "Frame", 3, {}]])"));
  EXPECT_EQ(g.record(1)->up, 0);
  EXPECT_EQ(g.record(2)->up, 1);
  EXPECT_EQ(g.record(3)->up, 2);
  EXPECT_EQ(g.record(1)->kids, (std::vector<Id>{2}));
  // A real move works: 3 goes up under 1, and 2 keeps only what is left.
  g.take(ops(R"([["par", 3, 1]])"));
  EXPECT_EQ(g.record(1)->kids, (std::vector<Id>{2, 3}));
  EXPECT_TRUE(g.record(2)->kids.empty());
  // A repeated new rewrites the record and keeps its children.
  g.take(ops(R"([["new", 1, "Frame", 0, {"Name": "again"}]])"));
  EXPECT_EQ(g.record(1)->kids, (std::vector<Id>{2, 3}));
  EXPECT_EQ(g.record(1)->p["Name"], "again");
}

TEST(GuiMirror, RemovalTakesTheSubtreeItsItemsAndRampRows) {
  Gui g;
  g.take(ops(SCREEN));
  g.lay(ops(R"([["gui", 10, 0, 0, 100, 40, 0, null, 1], ["gui", 15, 0, 0, 50, 20, 0, null, 2]])"));
  g.update(0.016);
  ASSERT_EQ(g.rows.size(), 2u);  // the frame's gradient and the stroke's
  ASSERT_TRUE(g.item(10) && g.item(15));
  g.take(ops(R"([["del", 10]])"));
  for (Id id : {10, 11, 12, 13, 14, 15}) EXPECT_EQ(g.record(id), nullptr) << id;
  EXPECT_EQ(g.item(10), nullptr);
  EXPECT_EQ(g.item(15), nullptr);
  EXPECT_TRUE(g.rows.empty());
  EXPECT_EQ(g.free_rows.size(), 2u);
  // A new gradient takes a row given back.
  g.take(ops(R"([["new", 40, "Frame", 0, {}], ["new", 41, "UIGradient", 40, {}]])"));
  g.lay(ops(R"([["gui", 40, 0, 0, 10, 10, 0, null, 0]])"));
  g.update(0.016);
  EXPECT_EQ(g.free_rows.size(), 1u);

  // A chain far deeper than any stack frame count would allow goes without recursion.
  json chain = json::array();
  for (Id i = 0; i < 100000; ++i) chain.push_back(json::array({"new", 1000 + i, "Frame", i ? 999 + i : 0, {}}));
  g.take(chain);
  g.take(ops(R"([["del", 1000]])"));
  EXPECT_EQ(g.all.size(), 2u);
}

TEST(GuiMirror, TheTreesRemovedIdsAreDrained) {
  Tree_ tree;
  Gui g;
  json screen = ops(SCREEN);
  tree.apply(screen);
  g.take(screen);
  // The tree drops the screen; the frame's "del" never reaches the renderer.
  tree.apply(ops(R"([["del", 9]])"));
  ASSERT_FALSE(tree.lost.empty());
  auto held = [&](Id id) { return tree.get(id) != nullptr; };
  g.drain(tree.lost, held);
  EXPECT_TRUE(g.all.empty());
  EXPECT_TRUE(tree.lost.empty());
  // An id that the tree still holds stays.
  tree.apply(ops(R"([["new", 50, "Frame", 0, {}]])"));
  g.take(ops(R"([["new", 50, "Frame", 0, {}]])"));
  tree.lost.push_back(50);
  g.drain(tree.lost, held);
  EXPECT_NE(g.record(50), nullptr);
}

TEST(GuiMirror, CanvasGroupsTintTheirDescendants) {
  Gui g;
  g.take(ops(R"([["new", 1, "CanvasGroup", 0, {"GroupColor3": ["c3", 1, 0.5, 0], "GroupTransparency": 0.5}],
                 ["new", 2, "Frame", 1, {}], ["new", 3, "Frame", 2, {}]])"));
  g.lay(ops(R"([["gui", 3, 0, 0, 10, 10, 0, null, 0]])"));
  g.update(0);
  EXPECT_EQ(g.item(3)->sets[0].group, (Color{1, 0.5f, 0, 0.5f}));
  g.take(ops(R"([["par", 2, 0]])"));
  g.update(0);
  EXPECT_EQ(g.item(3)->sets[0].group, (Color{1, 1, 1, 1}));
}

TEST(GuiLayout, RectanglesSnapUnlessTurnedAndMovesKeepTheirPaint) {
  Gui g;
  g.take(ops(R"([["new", 1, "Frame", 0, {}], ["new", 2, "TextLabel", 0, {}]])"));
  g.lay(ops(R"([["gui", 1, 10.4, 5, 20.3, 10, 0, null, 0]])"));
  EXPECT_EQ(g.item(1)->r, Rect2(10, 5, 21, 10));
  EXPECT_NEAR(g.item(1)->at.x, 0.4f, 1e-5);
  g.lay(ops(R"([["gui", 1, 10.4, 5, 20.3, 10, 15, null, 0]])"));
  EXPECT_EQ(g.item(1)->r, Rect2(10.4f, 5, 20.3f, 10));
  g.update(0);
  std::int64_t painted = g.painted;
  // Without text, a move only moves.
  g.lay(ops(R"([["gui", 1, 300.4, 50, 20.3, 10, 15, null, 0]])"));
  g.update(0);
  EXPECT_EQ(g.painted, painted);
  // A text item keeps its paint for a whole-unit move, but not for a new remainder.
  g.lay(ops(R"([["gui", 2, 0, 0, 50, 20, 0, null, 0], ["txt", 2, "f", 14, []]])"));
  g.update(0);
  painted = g.painted;
  g.lay(ops(R"([["gui", 2, 7, 0, 50, 20, 0, null, 0]])"));
  g.update(0);
  EXPECT_EQ(g.painted, painted);
  g.lay(ops(R"([["gui", 2, 7.05, 0, 50, 20, 0, null, 0]])"));
  g.update(0);
  EXPECT_EQ(g.painted, painted + 1);
}

TEST(GuiLayout, BadNumbersAreRefused) {
  Gui g;
  g.take(ops(R"([["new", 1, "Frame", 0, {}]])"));
  g.lay(ops(R"([["gui", 1, 1, 2, 3, 4, 0, null, 5]])"));
  const char* bad[] = {
      R"(["gui", 1, 1, 2, 3, 4, NaN, null, 5])",  // not JSON: parses as discarded, skipped below
      R"(["gui", 1, 1, 2, 3, 4, "x", null, 5])",
      R"(["gui", 1, 1, 2, 3, 4, 0, [0, 0, "a", 4], 5])",
      R"(["gui", 1, 1, 2, 3, 4, 0, 7, 5])",
      R"(["gui", 1, 1, 2, 3, 4, 0, null, 1e30])",
      R"(["gui", 1, 1, 2, 3, 4, 0, null, 0.5e12])",
      R"(["gui", 1, 1e300, 2, 3, 4, 0, null, 5])",
      R"(["gui", 1, 1, 2, -3, 4, 0, null, 5])",
      R"(["gui", 1, 1, 2, 3, 4, 0, null, "z"])",
  };
  for (const char* text : bad) {
    json op = json::parse(text, nullptr, false);
    if (op.is_discarded()) continue;
    g.lay(json::array({op}));
    EXPECT_EQ(g.item(1)->r, Rect2(1, 2, 3, 4)) << text;
    EXPECT_EQ(g.item(1)->z, 5) << text;
  }
  // NaN and infinite numbers as the VM's own JSON values (not text) are refused the same way.
  g.lay(json::array({json::array({"gui", 1, 1, 2, 3, 4, std::nan(""), nullptr, 5}),
                     json::array({"gui", 1, 1, 2, 3, 4, 0, json::array({0, 0, INFINITY, 1}), 5}),
                     json::array({"gui", 1, 1, 2, 3, 4, 0, nullptr, std::nan("")})}));
  EXPECT_EQ(g.item(1)->r, Rect2(1, 2, 3, 4));
  EXPECT_FALSE(g.item(1)->clip.has_value());
}

TEST(GuiLayout, CaretBlinksAndNoguiDropsTheItem) {
  Gui g;
  g.take(ops(R"([["new", 1, "TextBox", 0, {}], ["new", 2, "BillboardGui", 0, {}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 20, 0, null, 0], ["caret", 1, 4, 2, 16]])"));
  g.update(0);
  EXPECT_EQ(g.pen, 1);
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::fill).size(), 2u);  // background and caret
  g.update(0.3);
  EXPECT_TRUE(g.blink);
  g.update(0.3);
  EXPECT_FALSE(g.blink);
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::fill).size(), 1u);
  g.lay(ops(R"([["caret", 1]])"));
  EXPECT_EQ(g.pen, 0);
  g.lay(ops(R"([["world", 2, 100, 50, 20, true], ["nogui", 1], ["nogui", 2]])"));
  EXPECT_EQ(g.item(1), nullptr);
  EXPECT_TRUE(g.boards.empty());
}

TEST(GuiPaint, BackgroundBordersStrokesAndCorners) {
  Gui g;
  g.take(ops(R"([["new", 1, "Frame", 0, {"BorderSizePixel": 3, "BorderMode": ["en", "BorderMode", "Middle"]}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 40, 0, null, 0]])"));
  g.update(0);
  auto plain = of_kind(*g.item(1), Gui::Cmd::plain);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0].r, Rect2(-1, -1, 102, 3));  // one unit out, two in
  EXPECT_EQ(plain[1].r, Rect2(-1, 38, 102, 3));
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::fill)[0].r, Rect2(0, 0, 100, 40));

  // A corner: no legacy border, a fill one unit larger, radii of scale 0.5 against the shorter side.
  g.take(ops(R"([["new", 2, "UICorner", 1, {"CornerRadius": ["ud", 0.5, 0]}]])"));
  g.update(0);
  EXPECT_TRUE(of_kind(*g.item(1), Gui::Cmd::plain).empty());
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::fill)[0].r, Rect2(-1, -1, 102, 42));
  EXPECT_EQ(g.item(1)->sets[0].radii, (Color{20, 20, 20, 20}));

  // Strokes: one rectangle around a small box, four around a big one, band inside for "Inner".
  g.take(ops(R"([["del", 2], ["new", 3, "UIStroke", 1, {"Thickness": 2,
                 "BorderStrokePosition": ["en", "BorderStrokePosition", "Inner"]}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 10, 10, 0, null, 0]])"));
  g.update(0);
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::stroke).size(), 1u);
  EXPECT_TRUE(of_kind(*g.item(1), Gui::Cmd::plain).empty());  // a border stroke replaces the legacy border
  EXPECT_EQ(g.item(1)->sets[1].shift, (Color{0, 0, -2, 0}));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 100, 0, null, 0]])"));
  g.update(0);
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::stroke).size(), 4u);

  // On a text class a contextual stroke outlines the text and the legacy border stays.
  g.take(ops(R"([["new", 4, "TextLabel", 0, {}], ["new", 5, "UIStroke", 4, {}]])"));
  g.lay(ops(R"([["gui", 4, 0, 0, 50, 20, 0, null, 0]])"));
  g.update(0);
  EXPECT_TRUE(of_kind(*g.item(4), Gui::Cmd::stroke).empty());
  EXPECT_EQ(of_kind(*g.item(4), Gui::Cmd::plain).size(), 4u);

  // Hovered and pressed buttons darken their background.
  g.take(ops(R"([["new", 6, "TextButton", 0, {"BackgroundColor3": ["c3", 1, 1, 1], "BorderSizePixel": 0}]])"));
  g.lay(ops(R"([["gui", 6, 0, 0, 50, 20, 0, null, 0], ["look", 6, 2]])"));
  g.update(0);
  EXPECT_FLOAT_EQ(of_kind(*g.item(6), Gui::Cmd::fill)[0].color.r, 0.5f);
  g.take(ops(R"([["set", 6, "AutoButtonColor", false]])"));
  g.update(0);
  EXPECT_FLOAT_EQ(of_kind(*g.item(6), Gui::Cmd::fill)[0].color.r, 1.0f);

  // A border size that is no number, or absurd, draws no border.
  g.take(ops(R"([["new", 7, "Frame", 0, {"BorderSizePixel": 1e300}]])"));
  g.lay(ops(R"([["gui", 7, 0, 0, 50, 20, 0, null, 0]])"));
  g.update(0);
  EXPECT_TRUE(of_kind(*g.item(7), Gui::Cmd::plain).empty());
}

TEST(GuiPaint, GradientRowsAndTheirRamp) {
  Gui g;
  std::vector<std::uint8_t> row(256 * 4);
  Gui::N plain;
  Gui::fill_row(plain, row.data());
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[255 * 4 + 3], 255);
  Gui::N blend;
  blend.p["Color"] = json::parse(R"(["cs", 0, 1, 0, 0, 1, 0, 0, 1])");
  blend.p["Transparency"] = json::parse(R"(["ns", 0, 0, 0, 1, 1, 0])");
  Gui::fill_row(blend, row.data());
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[2], 0);
  EXPECT_EQ(row[3], 255);
  EXPECT_EQ(row[128 * 4 + 0], 127);
  EXPECT_EQ(row[255 * 4 + 2], 255);
  EXPECT_EQ(row[255 * 4 + 3], 0);

  // The 257th gradient in use shares row 0 with the first.
  json list = json::array(), lay = json::array();
  for (Id i = 0; i < 257; ++i) {
    list.push_back(json::array({"new", 1000 + i, "Frame", 0, json::object()}));
    list.push_back(json::array({"new", 5000 + i, "UIGradient", 1000 + i, json::object()}));
    lay.push_back(json::array({"gui", 1000 + i, 0, 0, 10, 10, 0, nullptr, 0}));
  }
  g.take(list);
  g.lay(lay);
  g.update(0);
  EXPECT_EQ(g.rows.at(5000), 0);
  EXPECT_EQ(g.rows.at(5256), 0);
  EXPECT_FLOAT_EQ(g.item(1000)->sets[0].ramp.r, 0);

  // NaN rotation from the VM never reaches the shader.
  g.take(json::array({json::array({"set", 5000, "Rotation", std::nan("")})}));
  g.update(0);
  EXPECT_FLOAT_EQ(g.item(1000)->sets[0].ramp.g, 0);
}

TEST(GuiImages, LinksNameStoredPictures) {
  const std::pair<const char*, const char*> cases[] = {
      {"kivassetid://123", "p123"},
      {"kivassetid://0123", ""},
      {"kivassetid://12a", ""},
      {"KIVASSETID://5", ""},
      {"rbxasset://textures/ui/x.png", "rbx/textures/ui/x.png"},
      {"rbxasset://../../etc/passwd", ""},
      {"rbxasset:///etc/passwd", ""},
      {"rbxthumb://type=AvatarHeadShot&id=42&w=420&h=420", "thumb/AvatarHeadShot/42/420"},
      {"rbxthumb://type=Asset&id=42", "thumb/Asset/42/150"},
      {"rbxthumb://type=Asset&id=abc", ""},
      {"rbxthumb://type=../..&id=42", ""},
      {"rbxthumb://type=Asset&id=42&w=../1", ""},
      {"rbxthumb://type=Asset&id=1&id=2", "thumb/Asset/2/150"},
      {"rbxassetid://555", "555"},
      {"http://x/asset?id=555", "555"},
      {"http://x/asset?a=1&id=555", "555"},
      {"http://x/asset/uid=555", ""},
      {"", ""},
      {"hello", ""},
  };
  for (auto [link, name] : cases) EXPECT_EQ(Gui::asset(link), name) << link;
}

TEST(GuiImages, FitCropTileAndSlice) {
  Gui g;
  Fetcher f;
  f.install(g);
  f.files["1"] = png(200, 100);
  f.files["2"] = png(30, 30);
  g.take(ops(R"([["new", 1, "ImageLabel", 0, {"Image": "rbxassetid://1", "BackgroundTransparency": 1}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 100, 0, null, 0]])"));
  g.update(0);  // asks; the picture arrives and marks the item
  g.update(0);
  struct Case {
    const char* props;
    const char* size;
    std::vector<Rect2> to;
    std::vector<Rect2> from;
  };
  const Case cases[] = {
      {R"({"ScaleType": ["en", "ScaleType", "Fit"]})", "100, 100", {{0, 25, 100, 50}}, {{0, 0, 200, 100}}},
      {R"({"ScaleType": ["en", "ScaleType", "Crop"]})", "100, 100", {{0, 0, 100, 100}}, {{50, 0, 100, 100}}},
      {R"({"ScaleType": ["en", "ScaleType", "Stretch"]})", "100, 100", {{0, 0, 100, 100}}, {{0, 0, 200, 100}}},
      {R"({"ImageRectOffset": ["v2", 10, 20], "ImageRectSize": ["v2", 30, 40]})", "100, 100",
       {{0, 0, 100, 100}}, {{10, 20, 30, 40}}},
  };
  for (const Case& c : cases) {
    json props = json::parse(c.props);
    props["Image"] = "rbxassetid://1";
    props["BackgroundTransparency"] = 1;
    g.take(json::array({json::array({"new", 1, "ImageLabel", 0, props})}));
    g.update(0);
    auto pics = of_kind(*g.item(1), Gui::Cmd::picture);
    ASSERT_EQ(pics.size(), c.to.size()) << c.props;
    for (std::size_t i = 0; i < pics.size(); ++i) {
      EXPECT_EQ(pics[i].r, c.to[i]) << c.props;
      EXPECT_EQ(pics[i].src, c.from[i]) << c.props;
    }
  }
  // Tiles of one unit on a 500 × 500 item: 64 × 64 of them, the rest empty.
  g.take(ops(R"([["new", 1, "ImageLabel", 0, {"Image": "rbxassetid://1", "ScaleType": ["en", "ScaleType", "Tile"],
                 "TileSize": ["ud2", 0, 1, 0, 1]}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 500, 500, 0, null, 0]])"));
  g.update(0);
  EXPECT_EQ(of_kind(*g.item(1), Gui::Cmd::picture).size(), 64u * 64u);
  // Slicing a 30 × 30 source with centre 10..20 into an item 10 wide: insets of 5, no middle column.
  g.take(ops(R"([["new", 1, "ImageLabel", 0, {"Image": "rbxassetid://2", "ScaleType": ["en", "ScaleType", "Slice"],
                 "SliceCenter": ["rc", 10, 10, 20, 20]}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 10, 40, 0, null, 0]])"));
  g.update(0);
  g.update(0);
  auto pics = of_kind(*g.item(1), Gui::Cmd::picture);
  ASSERT_EQ(pics.size(), 6u);
  EXPECT_EQ(pics[0].r, Rect2(0, 0, 5, 10));
  EXPECT_EQ(pics[1].r, Rect2(5, 0, 5, 10));
  EXPECT_EQ(pics[1].src, Rect2(20, 0, 10, 10));
}

TEST(GuiImages, PixelatedPicturesAreDrawnByTheNearestTexel) {
  Gui g;
  Fetcher f;
  f.install(g);
  f.files["1"] = png(4, 4);
  g.take(ops(R"([["new", 1, "ImageLabel", 0, {"Image": "rbxassetid://1", "BackgroundTransparency": 1,
                  "ResampleMode": ["en", "ResamplerMode", "Pixelated"]}],
                 ["new", 2, "ImageLabel", 0, {"Image": "rbxassetid://1", "BackgroundTransparency": 1}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 100, 0, null, 0], ["gui", 2, 100, 0, 100, 100, 0, null, 0]])"));
  g.update(0);
  g.update(0);
  CanvasLayer layer(0);
  g.draw_items(layer, Transform2D{}, 0);
  std::vector<bool> nearest;
  for (const auto& item : layer.items())
    if (auto* q = std::get_if<CanvasItem::TexturedQuad>(&item.shape)) nearest.push_back(q->nearest);
  ASSERT_EQ(nearest.size(), 2u);
  EXPECT_EQ(std::count(nearest.begin(), nearest.end(), true), 1) << "only the pixelated picture";
}

TEST(GuiImages, ScrollBarsHaveCapsAndAMiddle) {
  Gui g;
  Fetcher f;
  f.install(g);
  for (const char* n : {"rbx/textures/ui/Scroll/scroll-top.png", "rbx/textures/ui/Scroll/scroll-middle.png",
                        "rbx/textures/ui/Scroll/scroll-bottom.png"})
    f.files[n] = png(4, 4);
  g.take(ops(R"([["new", 1, "ScrollingFrame", 0, {}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 100, 0, null, 0], ["bar", 1, 3, [92, 0, 8, 10], null]])"));
  g.lay(ops(R"([["bar", 1, 3, [92, 0, 8, 10], [0, 92, 60, 8]]])"));  // the pictures came with the first
  const auto& bars = g.item(1)->bar_cmds;
  ASSERT_EQ(bars.size(), 5u);  // a bar 8 wide and 10 long: caps of 5, no middle; then three pieces
  EXPECT_EQ(bars[0].r, Rect2(92, 0, 8, 5));
  EXPECT_EQ(bars[1].r, Rect2(92, 5, 8, 5));
  EXPECT_EQ(bars[2].r, Rect2(0, 92, 8, 8));
  EXPECT_EQ(bars[3].r, Rect2(8, 92, 44, 8));
  // Not mirrored: nothing.
  g.lay(ops(R"([["bar", 2, 3, [92, 0, 8, 10], null]])"));
  EXPECT_TRUE(g.item(2)->bar_cmds.empty());
}

TEST(GuiImages, BrokenOrHugePicturesDrawNothingAndAreAskedAgain) {
  Gui g;
  Fetcher f;
  f.install(g);
  f.files["1"] = "not a picture";
  f.files["2"] = png(Gui::MAX_SIDE + 1, 1);
  g.take(ops(R"([["new", 1, "ImageLabel", 0, {"Image": "rbxassetid://1"}], ["new", 2, "ImageLabel", 0, {"Image": "rbxassetid://2"}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 10, 10, 0, null, 0], ["gui", 2, 0, 0, 10, 10, 0, null, 0]])"));
  g.update(0);
  EXPECT_TRUE(of_kind(*g.item(1), Gui::Cmd::picture).empty());
  EXPECT_TRUE(of_kind(*g.item(2), Gui::Cmd::picture).empty());
  g.take(ops(R"([["set", 1, "ImageColor3", ["c3", 1, 1, 1]]])"));
  g.update(0);
  EXPECT_EQ(std::count(f.asked.begin(), f.asked.end(), "1"), 2);
  // A picture that arrives after its object went marks nothing.
  f.at_once = false;
  f.files["3"] = png(4, 4);
  g.take(ops(R"([["new", 3, "ImageLabel", 0, {"Image": "rbxassetid://3"}]])"));
  g.lay(ops(R"([["gui", 3, 0, 0, 10, 10, 0, null, 0]])"));
  g.update(0);
  g.take(ops(R"([["del", 3]])"));
  for (auto& [name, done] : f.waiting) done(f.files[name]);
  EXPECT_TRUE(g.dirty.empty());
}

std::string inter() {
  std::ifstream in(Font::kInterPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GuiText, FallbackFontsDrawWhatTheRunsFontLacks) {
  Gui g;
  Fetcher f;
  f.install(g);
  std::ifstream in(std::string(KIV_FIXTURES) + "/sample/asset/fonts/sans.ttf", std::ios::binary);
  f.files["fonts/sans.ttf"] = std::string(std::istreambuf_iterator<char>(in), {});
  f.files["fonts/inter.ttf"] = inter();
  g.take(ops(R"([["new", 1, "TextLabel", 0, {}], ["new", 2, "TextLabel", 0, {}], ["new", 3, "TextLabel", 0, {}]])"));
  // The fixture font holds ASCII only: Cyrillic takes the fallback's glyphs; without a fallback
  // (or with only a missing one) it shapes as boxes; a missing main font leaves the run out.
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 20, 0, null, 0], ["gui", 2, 0, 0, 100, 20, 0, null, 0],
                ["gui", 3, 0, 0, 100, 20, 0, null, 0],
                ["txt", 1, "fonts/sans.ttf", 14, [[0, 15, 60, "aЖ", {"fb": ["fonts/none.ttf", "fonts/inter.ttf"]}]]],
                ["txt", 2, "fonts/sans.ttf", 14, [[0, 15, 60, "aЖ", {"fb": ["fonts/none.ttf"]}]]],
                ["txt", 3, "fonts/none.ttf", 14, [[0, 15, 60, "aЖ", {"fb": ["fonts/inter.ttf"]}]]]])"));
  // The run's font comes at the first paint, the fallbacks (asked for once it shapes) at the second.
  for (int i = 0; i < 3; ++i) g.update(0);
  auto glyphs = [&](Id id) {
    auto t = of_kind(*g.item(id), Gui::Cmd::text);
    return t.empty() || !t[0].layout ? std::vector<ShapedGlyph>{} : t[0].layout->lines()[0].run.glyphs;
  };
  auto with = glyphs(1), without = glyphs(2);
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[0].face, 0);
  EXPECT_EQ(with[1].face, 1);
  EXPECT_NE(with[1].id, 0u);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[1].id, 0u);
  EXPECT_TRUE(glyphs(3).empty());
}

TEST(GuiText, RunsDrawOnceTheirFontArrives) {
  Gui g;
  Fetcher f;
  f.at_once = false;
  f.install(g);
  f.files["fonts/inter.ttf"] = inter();
  ASSERT_FALSE(f.files["fonts/inter.ttf"].empty());
  g.take(ops(R"([["new", 1, "TextBox", 0, {"TextStrokeTransparency": 0}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 100, 20, 0, null, 0],
                ["txt", 1, "fonts/inter.ttf", 14, [[2, 15, 60, "Hello", {"m": [1, 1, 0, 0], "u": true}]], true]])"));
  g.update(0);
  EXPECT_TRUE(of_kind(*g.item(1), Gui::Cmd::text).empty());  // neither letters nor mark yet
  EXPECT_TRUE(of_kind(*g.item(1), Gui::Cmd::plain).size() == 4u);  // only the legacy border
  for (auto& [name, done] : f.waiting) done(f.files[name]);
  g.update(0);
  auto text = of_kind(*g.item(1), Gui::Cmd::text);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].words, "Hello");
  // The glyphs are spread to fill the 60 units the VM laid the run out at.
  ASSERT_TRUE(text[0].layout);
  float k = text[0].src.x, sum = text[0].layout->lines()[0].run.advance;
  EXPECT_NEAR((sum + text[0].spacing * 5) * k, 60, 1e-3);
  EXPECT_FLOAT_EQ(text[0].color.r, 0.5f);  // the placeholder's colour
  EXPECT_FLOAT_EQ(text[0].outline, 1);     // the legacy text stroke
  auto plain = of_kind(*g.item(1), Gui::Cmd::plain);
  ASSERT_EQ(plain.size(), 6u);  // border, mark and underline
  EXPECT_EQ(plain[4].r, Rect2(2, 15 - 0.8f * 14, 60, 14));
  EXPECT_EQ(plain[5].r.h, 1);

  // Font names that could leave the store, and bytes that are no font, load nothing.
  for (const char* name : {"../x.ttf", "/etc/passwd", "a b", ""}) EXPECT_FALSE(Gui::font_name_ok(name)) << name;
  f.at_once = true;
  f.files["bad.ttf"] = "garbage";
  g.lay(ops(R"([["txt", 1, "bad.ttf", 14, [[0, 10, 50, "x"]]], ["txt", 1, "../../x", 14, [[0, 10, 50, "x"]]]])"));
  g.update(0);
  EXPECT_TRUE(of_kind(*g.item(1), Gui::Cmd::text).empty());
  EXPECT_EQ(std::count(f.asked.begin(), f.asked.end(), "../../x"), 0);
}

TEST(GuiBoards, BillboardsMeasureByTheirDistance) {
  Camera eye;  // at the origin, looking along -z
  eye.fov = 70;
  eye.near = 0.1f;
  Vec2 window{1280, 720};
  Gui::N root;
  root.id = 1;
  root.cls = "BillboardGui";
  root.p["Size"] = json::parse(R"(["ud2", 2, 0, 1, 0])");
  Gui::Board b;
  b.size = {200, 100};
  b.shown = true;
  ASSERT_TRUE(Gui::place(b, &root, Vec3{0, 0, -10}, eye, window));
  EXPECT_NEAR(b.px.x, 102.8, 0.1);
  EXPECT_NEAR(b.px.y, 51.4, 0.1);
  EXPECT_NEAR(b.at.x, 640 - 51.4, 1);
  root.p["DistanceUpperLimit"] = 5;
  ASSERT_TRUE(Gui::place(b, &root, Vec3{0, 0, -10}, eye, window));
  EXPECT_NEAR(b.px.x, 205.7, 0.1);
  EXPECT_NEAR(b.px.y, 102.8, 0.1);
  // Too near the camera, behind it, beyond its reach, disabled, without size or adornee: not seen.
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, -0.05f}, eye, window));
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, 10}, eye, window));
  EXPECT_FALSE(Gui::place(b, &root, std::nullopt, eye, window));
  // Beyond MaxDistance it is not seen, though still within its reach (the limit + 40 + offsets).
  root.p["MaxDistance"] = 8;
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, -10}, eye, window));
  EXPECT_TRUE(b.near);
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, -60}, eye, window));
  EXPECT_FALSE(b.near);
  root.p["MaxDistance"] = 0;
  root.p["Enabled"] = false;
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, -10}, eye, window));
  root.p.erase("Enabled");
  root.p.erase("Size");
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, -10}, eye, window));
  // A lower limit of 0 with the anchor at the near plane itself does not divide by zero.
  root.p["Size"] = json::parse(R"(["ud2", 2, 0, 1, 0])");
  root.p["DistanceUpperLimit"] = 0;
  EXPECT_FALSE(Gui::place(b, &root, Vec3{0, 0, -0.1f}, eye, window));  // 4,000,000 units: refused
}

TEST(GuiBoards, ABoardsItemsPaintOnceItComesNear) {
  Gui g;
  std::optional<Vec3> at;
  g.eye = [] {
    Camera c;
    c.fov = 70;
    return std::optional<Camera>(c);
  };
  g.where = [&](Id) { return at; };
  g.window = [] { return Vec2{1280, 720}; };
  g.take(ops(R"([["new", 1, "BillboardGui", 0, {"Size": ["ud2", 2, 0, 1, 0]}], ["new", 2, "Frame", 1, {}]])"));
  g.lay(ops(R"([["world", 1, 200, 100, 50, true], ["gui", 2, 0, 0, 200, 100, 0, null, 1, 1]])"));
  g.update(0);
  EXPECT_FALSE(g.item(2)->made);
  EXPECT_TRUE(g.boards.at(1).later.count(2));
  // A far board is looked at in its eighth of the ring: within eight frames it comes near, its
  // waiting item is painted the frame after.
  at = Vec3{0, 0, -10};
  for (int i = 0; i < 9; ++i) g.update(0);
  EXPECT_TRUE(g.item(2)->made);
  EXPECT_TRUE(g.boards.at(1).seen);
  // A "nogui" for the root frees its board.
  g.lay(ops(R"([["nogui", 1]])"));
  EXPECT_FALSE(g.boards.count(1));
}

TEST(GuiViewports, ViewSizesAreCappedByQuality) {
  using Size = std::optional<std::pair<int, int>>;
  struct Case {
    Vec2 size;
    int level;
    bool phone;
    Size want;
  };
  const Case cases[] = {
      {{0, 50}, 5, false, std::nullopt},
      {{50, 0.5f}, 5, false, std::nullopt},
      {{NAN, 50}, 5, false, std::nullopt},
      {{3000, 100}, 5, false, std::pair{512, 100}},
      {{3000, 1e30f}, 9, false, std::pair{1024, 1024}},
      {{3000, 100}, 1, false, std::pair{256, 100}},
      {{3000, 100}, 9, true, std::pair{256, 100}},
      {{1, 1.4f}, 9, false, std::pair{2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Gui::view_size(c.size, 1, c.level, c.phone), c.want) << c.size.x << " " << c.level;
}

TEST(GuiText, SizeLadder) {
  const std::pair<double, int> cases[] = {{0, 1}, {12.2, 13}, {48, 48}, {48.5, 64}, {100, 112}, {129, 192},
                                          {std::nan(""), 1}, {-5, 1}, {1e30, 4096}};
  for (auto [size, want] : cases) EXPECT_EQ(Gui::ladder(size), want) << size;
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(GuiMeter, TakeLayAndTheFrameCountUnderUi) {
  Gui g;
  double now = 0;
  g.clock_us = [&] { return now += 5; };
  std::vector<double> told;
  g.meter = [&](double us) { told.push_back(us); };
  g.take(ops(R"([["new", 1, "Frame", 0, {}]])"));
  g.lay(ops(R"([["gui", 1, 0, 0, 10, 10, 0, null, 0]])"));
  g.update(0);
  ASSERT_EQ(told.size(), 3u);
  for (double us : told) EXPECT_GT(us, 0);
}

}  // namespace
}  // namespace kiv
