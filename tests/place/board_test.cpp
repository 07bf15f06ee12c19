// In-world GUI boards headless: where a SurfaceGui's quad lies on its face, when a billboard is
// drawn flat and when as a quad, how far boards are scheduled, what a picture covers when items
// overflow, when an unseen board gives its picture back, and how sight rays pass see-through
// parts. The camera, the adornee and the rays come through the renderer's seams.
#include "place/board.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "place/gui.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using Id = Gui::Id;

json ops(const char* text) { return json::parse(text); }

struct Scene {
  Gui g;
  Camera cam;
  Board::Mount m;
  std::optional<Board::Hit> wall;
  float scale = 1;
  int rays = 0;

  Scene() {
    cam.fov = 70;
    cam.near = 0.1f;
    Transform3D at;
    m.at = at;
    g.eye = [this] { return std::optional<Camera>(cam); };
    g.window = [] { return Vec2{1280, 720}; };
    g.mount = [this](Id) { return m; };
    g.ray = [this](Vec3, Vec3, const std::vector<Id>&) {
      ++rays;
      return wall;
    };
    g.view_scale = [this] { return scale; };
  }
  void place(Vec3 p) { m.at->origin = p; }
  Board& board(Id id = 1) { return g.boards.at(id); }
};

// A root (1) of that class and properties with one frame (2) filling its 200 × 100 board.
void root(Scene& s, const char* cls, const char* props, const char* frame = R"({})", float w = 200, float h = 100) {
  json o = json::array();
  o.push_back({"new", 1, cls, nullptr, json::parse(props)});
  o.push_back({"new", 2, "Frame", 1, json::parse(frame)});
  s.g.take(o);
  json l = json::array();
  l.push_back({"world", 1, w, h, 50, true});
  l.push_back({"gui", 2, 0, 0, w, h, 0, nullptr, 1, 1});
  s.g.lay(l);
}

TEST(Board, ASurfaceGuiLiesOnItsFace) {
  struct Case {
    const char* props;
    bool attachment;
    Vec3 eye;
    std::optional<float> y;  // where the quad lies above the part's centre; none: not seen
  };
  const Case cases[] = {
      {R"({"Face": ["en", "NormalId", "Top"]})", false, {0, 10, 0.01f}, 1.025f},
      {R"({"Face": ["en", "NormalId", "Top"], "ZOffset": 10})", false, {0, 10, 0.01f}, 1.035f},
      {R"({"Face": ["en", 1]})", false, {0, 10, 0.01f}, 1.025f},
      // Seen from below the top face, from an attachment or, with Face no enum, at the front.
      {R"({"Face": ["en", "NormalId", "Top"]})", false, {0, -10, 0.01f}, std::nullopt},
      {R"({"Face": ["en", "NormalId", "Top"]})", true, {0, 10, 0.01f}, std::nullopt},
      {R"({"Face": "Top"})", false, {0, 10, 0.01f}, std::nullopt},
  };
  for (const Case& c : cases) {
    Scene s;
    s.m.size = {4, 2, 6};
    s.m.attachment = c.attachment;
    s.cam.transform = Transform3D::looking_at(c.eye, {0, 0, 0}, {0, 0, -1});
    root(s, "SurfaceGui", c.props);
    s.g.update(0.016);
    Board& b = s.board();
    EXPECT_EQ(b.seen, c.y.has_value()) << c.props << " from " << c.eye.y;
    if (!c.y || !b.seen) continue;
    EXPECT_TRUE(b.quad_on);
    EXPECT_FALSE(b.on_window);
    EXPECT_NEAR(b.quad_at.origin.y, *c.y, 1e-4) << c.props;
    EXPECT_NEAR(b.quad_at.basis.column(0).length(), 4, 1e-4);  // across: the part's x
    EXPECT_NEAR(b.quad_at.basis.column(1).length(), 6, 1e-4);  // up: the part's z
  }
  // Seen from the front, a Face that is no enum value puts it on the Front face.
  Scene s;
  s.m.size = {4, 2, 6};
  s.cam.transform = Transform3D::looking_at({0, 0, -10}, {0, 0, 0});
  root(s, "SurfaceGui", R"({"Face": "Top"})");
  s.g.update(0.016);
  ASSERT_TRUE(s.board().seen);
  EXPECT_NEAR(s.board().quad_at.origin.z, -3.025, 1e-4);
}

TEST(Board, BillboardsAreFlatOnlyWhereTheyCanBe) {
  struct Case {
    const char* props;
    float scale;
    bool wall;
    bool flat;
    int layer;
  };
  const Case cases[] = {
      {R"({"Size": ["ud2", 2, 0, 1, 0], "AlwaysOnTop": true})", 1, true, true, -10},
      {R"({"Size": ["ud2", 2, 0, 1, 0]})", 0.5f, false, true, -91},
      {R"({"Size": ["ud2", 2, 0, 1, 0]})", 0.5f, true, false, 0},
      {R"({"Size": ["ud2", 2, 0, 1, 0]})", 1, false, false, 0},
      {R"({"Size": ["ud2", 2, 0, 1, 0], "LightInfluence": 1})", 0.5f, false, false, 0},
  };
  for (const Case& c : cases) {
    Scene s;
    s.place({0, 0, -20});
    s.scale = c.scale;
    if (c.wall) s.wall = Board::Hit{5, 0};
    root(s, "BillboardGui", c.props);
    s.g.update(0.016);
    Board& b = s.board();
    ASSERT_TRUE(b.seen) << c.props;
    EXPECT_EQ(b.on_window, c.flat) << c.props << " scale " << c.scale;
    EXPECT_EQ(b.quad_on, !c.flat) << c.props;
    if (c.flat) EXPECT_EQ(b.layer, c.layer) << c.props;
    if (!c.flat) {
      // The quad faces the camera at the anchor, as large as the billboard measures there.
      EXPECT_NEAR(b.quad_at.origin.z, -20, 1e-3);
      EXPECT_NEAR(b.quad_at.basis.column(0).length() / b.quad_at.basis.column(1).length(), 2, 1e-3);
    }
  }
}

TEST(Board, SightTestsStandForAMoment) {
  Scene s;
  s.place({0, 0, -20});
  s.scale = 0.5f;
  root(s, "BillboardGui", R"({"Size": ["ud2", 2, 0, 1, 0]})");
  s.g.update(0.016);
  EXPECT_EQ(s.rays, 5);  // the centre and four points near the corners
  EXPECT_TRUE(s.board().on_window);
  s.wall = Board::Hit{5, 0};
  s.g.update(0.016);
  EXPECT_EQ(s.rays, 5);  // the clear sight stands for 0.1 s at least
  EXPECT_TRUE(s.board().on_window);
  for (int i = 0; i < 12; ++i) s.g.update(0.016);
  EXPECT_FALSE(s.board().on_window);
  EXPECT_TRUE(s.board().quad_on);
}

TEST(Board, SightRaysPassSeeThroughParts) {
  // Hits along a ray 10 long: (distance, id); id 0 is the static map.
  struct Case {
    std::vector<Board::Hit> hits;
    bool blocked;
  };
  const Case cases[] = {
      {{}, false},
      {{{9.9, 7}}, false},  // beyond 98.5 % of the way
      {{{5, 0}}, true},
      {{{5, 7}}, true},           // an opaque part
      {{{2, 8}, {4, 9}}, false},  // two glass panes, then nothing
      {{{2, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}}, true},  // beyond four see-through hits
      {{{2, 8}, {4, 0}}, true},
  };
  for (const Case& c : cases) {
    std::size_t next = 0;
    auto hit = [&](Vec3, Vec3, const std::vector<Id>& skip) -> std::optional<Board::Hit> {
      EXPECT_EQ(skip.size(), next);
      if (next >= c.hits.size()) return std::nullopt;
      return c.hits[next++];
    };
    auto glass = [](Id id) { return id == 8 || id == 9; };
    EXPECT_EQ(Board::blocked({0, 0, 0}, {0, 0, -10}, hit, glass), c.blocked) << c.hits.size();
  }
}

TEST(Board, FarBoardsWaitByTheirGap) {
  struct Case {
    float distance;
    bool enabled;
    std::int64_t wait;
  };
  // MaxDistance 50 and an adornee of size 10: a reach of 100.
  const Case cases[] = {{300, true, 20}, {500, true, 30}, {1e6f, true, 30}, {300, false, 240}};
  for (const Case& c : cases) {
    Scene s;
    s.m.size = {6, 8, 0};
    s.place({0, 0, -c.distance});
    root(s, "BillboardGui", c.enabled ? R"({"Size": ["ud2", 2, 0, 1, 0], "MaxDistance": 50})"
                                      : R"({"Size": ["ud2", 2, 0, 1, 0], "MaxDistance": 50, "Enabled": false})");
    s.g.update(0.016);
    Board& b = s.board();
    EXPECT_FALSE(b.near);
    EXPECT_EQ(b.due - s.g.ring.frame, c.wait) << c.distance;
  }
  // Within its reach it is near, though beyond MaxDistance it is not seen.
  Scene s;
  s.m.size = {6, 8, 0};
  s.place({0, 0, -80});
  root(s, "BillboardGui", R"({"Size": ["ud2", 2, 0, 1, 0], "MaxDistance": 50})");
  s.g.update(0.016);
  EXPECT_TRUE(s.board().near);
  EXPECT_FALSE(s.board().seen);
}

TEST(Board, ACameraJumpFramesEveryBoard) {
  Scene s;
  s.place({0, 0, -300});
  json o = json::array(), l = json::array();
  for (int i = 1; i <= 24; ++i) {
    o.push_back({"new", i, "BillboardGui", nullptr, {{"Size", {"ud2", 2, 0, 1, 0}}, {"MaxDistance", 50}}});
    l.push_back({"world", i, 200, 100, 50, true});
  }
  s.g.take(o);
  s.g.lay(l);
  auto framed = [&] {
    int n = 0;
    for (auto& [id, b] : s.g.boards) n += b.mount_frame == s.g.ring.frame;
    return n;
  };
  s.g.update(0.016);
  EXPECT_EQ(framed(), 24);  // the first frame frames all
  s.cam.transform.origin = {0, 0, -1};
  s.g.update(0.016);
  EXPECT_LT(framed(), 24);
  s.cam.transform.origin = {0, 0, -26};  // 25 units in one frame
  s.g.update(0.016);
  EXPECT_EQ(framed(), 24);
}

TEST(Board, OverflowingItemsGrowWhatThePictureCovers) {
  struct Case {
    const char* props;
    float w;
    float child;  // the child's width; the board is 100 high
    Rect2 covers;
    int tex_w;
  };
  const Case cases[] = {
      {R"({"Size": ["ud2", 2, 0, 1, 0]})", 200, 250, {0, 0, 250, 100}, 250},
      {R"({"Size": ["ud2", 2, 0, 1, 0], "ClipsDescendants": true})", 200, 250, {0, 0, 200, 100}, 200},
      {R"({"Size": ["ud2", 2, 0, 1, 0]})", 2000, 2050, {0, 0, 2050, 100}, 1024},
      {R"({"Size": ["ud2", 2, 0, 1, 0]})", 3000, 3000, {0, 0, 3000, 100}, 2048},
  };
  for (const Case& c : cases) {
    Scene s;
    s.place({0, 0, -10});
    root(s, "BillboardGui", c.props, R"({})", c.w, 100);
    s.g.lay(json::array({json::array({"gui", 2, 0, 0, c.child, 100, 0, nullptr, 1, 1})}));
    s.g.update(0.016);
    Board& b = s.board();
    ASSERT_TRUE(b.seen);
    EXPECT_EQ(b.all_, c.covers) << c.w << " " << c.child;
    EXPECT_EQ(b.tex_w, c.tex_w) << c.w << " " << c.child;
    // The billboard grows with what it covers: 2 × 1 at 10 units is 102.8 units wide.
    EXPECT_NEAR(b.px.x, 102.8 * c.covers.w / c.w, 0.2) << c.w;
  }
}

TEST(Board, AnUnseenBoardGivesItsPictureBackAfterFourSeconds) {
  Scene s;
  s.place({0, 0, -10});
  root(s, "BillboardGui", R"({"Size": ["ud2", 2, 0, 1, 0]})");
  s.g.update(0.016);
  s.g.update(0.016);
  Board& b = s.board();
  ASSERT_TRUE(b.seen);
  EXPECT_EQ(b.tex_w, 200);
  std::uint64_t first = b.baking;
  EXPECT_NE(first, 0u);
  b.pic = std::make_shared<const Image>(Image{200, 100, 4, std::vector<std::uint8_t>(200 * 100 * 4, 9)});
  s.place({0, 0, 10});  // behind the camera
  for (int i = 0; i < 39; ++i) s.g.update(0.1);
  EXPECT_FALSE(b.seen);
  EXPECT_EQ(b.tex_w, 200);  // kept for 4 s
  EXPECT_NE(b.pic, nullptr);
  for (int i = 0; i < 11; ++i) s.g.update(0.1);
  EXPECT_EQ(b.tex_w, 2);
  EXPECT_EQ(b.pic, nullptr);
  s.place({0, 0, -10});
  s.g.update(0.016);
  EXPECT_TRUE(b.seen);
  EXPECT_EQ(b.tex_w, 200);
  EXPECT_GT(b.baking, first);  // drawn afresh
}

// Pictures are fetched nearest first: a board's items at the board's distance from the camera,
// the screen's pictures and every font at once (distance 0).
TEST(Board, PicturesAreFetchedAtTheirBoardsDistance) {
  Scene s;
  s.place({0, 0, -20});
  std::vector<std::pair<std::string, double>> asked;
  s.g.fetch_at = [&](const std::string& name, double distance, std::function<void(std::string)> done) {
    asked.push_back({name, distance});
    done({});
  };
  root(s, "BillboardGui", R"({"Size": ["ud2", 2, 0, 1, 0], "AlwaysOnTop": true})");
  s.g.update(0.016);
  s.g.take(ops(R"([["new", 3, "ImageLabel", 2, {"Image": "rbxassetid://7"}],
                   ["new", 10, "ImageLabel", 0, {"Image": "rbxassetid://8"}]])"));
  s.g.lay(ops(R"([["gui", 3, 0, 0, 50, 50, 0, null, 1, 1], ["gui", 10, 0, 0, 50, 50, 0, null, 1]])"));
  s.g.update(0.016);
  std::map<std::string, double> at(asked.begin(), asked.end());
  ASSERT_TRUE(at.count("7"));
  ASSERT_TRUE(at.count("8"));
  EXPECT_NEAR(at["7"], 20, 1e-3);
  EXPECT_EQ(at["8"], 0);
}

}  // namespace
}  // namespace kiv
