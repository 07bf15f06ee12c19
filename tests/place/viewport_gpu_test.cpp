// A ViewportFrame through the GL renderer: the tree places the frame's part in the frame's own
// view, the view renders once its element is drawn, the picture is read back after the frame,
// and the GUI draws it in the element's rectangle. Shot in gpu-shots/.
#include <gtest/gtest.h>

#include "place/gui.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/gpu_fixture.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"
#include "world/view.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using test::Rgb;

class ViewportGpu : public test::Gpu {};

TEST_F(ViewportGpu, AFramesPartShowsInItsElement) {
  View::budget = {};
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.05f, 0.05f, 0.05f}));
  SceneTree scene;
  Gui* g = nullptr;
  scene.set_scene([&] {
    auto t = std::make_unique<Tree_>();
    t->render = rs_.get();
    return t;
  });
  scene.frame(0.016);
  auto* t = static_cast<Tree_*>(scene.scene());
  g = static_cast<Gui*>(t->add_child(std::make_unique<Gui>()));
  g->window = [] { return Vec2{float(kW), float(kH)}; };
  g->open_view = [t](Gui::Id id, bool make) -> ViewLink* {
    if (auto v = t->views.find(id); v != t->views.end()) return v->second;
    return make ? t->open(id) : nullptr;
  };
  const char* ops = R"([
    ["new", 50, "ScreenGui", null, {}],
    ["new", 51, "ViewportFrame", 50, {"BackgroundColor3": ["c3", 0.9, 0.9, 0.9], "BorderSizePixel": 0}],
    ["new", 52, "Part", 51, {"Size": ["v3", 2, 2, 2], "Color": ["c3", 0.8, 0.2, 0.2],
                             "CFrame": ["cf", 0, 0, -6, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
    ["new", 53, "Part", 51, {"Size": ["v3", 0.8, 0.8, 0.8], "Color": ["c3", 0.1, 0.3, 0.9],
                             "CFrame": ["cf", 2.2, 1.4, -6, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]
  ])";
  t->apply(json::parse(ops));
  g->take(json::parse(ops));
  g->lay(json::parse(R"([["gui", 51, 40, 40, 160, 120, 0, null, 1]])"));
  for (int i = 0; i < 6; ++i) {
    scene.frame(0.016);
    rs_->draw();
  }
  ASSERT_TRUE(t->views.count(51));
  View* v = t->views.at(51);
  EXPECT_EQ(v->width(), 160);
  EXPECT_EQ(v->height(), 120);
  ASSERT_TRUE(v->shown);
  ASSERT_NE(v->picture, nullptr);
  ASSERT_NE(g->item(51)->view_pic, nullptr);

  // The GUI layer drawn over the frame.
  ASSERT_TRUE(ctx_->make_current());
  {
    CanvasGl drawer;
    Canvas canvas;
    canvas.layer(-1).add_rect({0, 0, float(kW), float(kH)}, Color::rgba8(40, 90, 60));
    g->draw(canvas.layer(0));
    ctx_->bind_default_framebuffer();
    ASSERT_TRUE(drawer.draw(canvas, kW, kH, 1));
    ctx_->present();
    pixels_ = ctx_->read_rgba();
  }
  {
    Image img{kW, kH, 4, pixels_};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(test::shots_folder() / "ViewportGpu_frame_part.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  // The part, lit, in the middle of the element; the frame's own colour at its corner; outside,
  // the backdrop.
  Rgb mid = at(120, 100), corner = at(44, 44), outside = at(20, 20);
  EXPECT_GT(mid.r, 120) << mid.r << " " << mid.g << " " << mid.b;
  EXPECT_GT(mid.r, mid.g + 50);
  EXPECT_NEAR(corner.r, 230, 12);
  EXPECT_NEAR(corner.g, 230, 12);
  EXPECT_NEAR(outside.g, 90, 4);
  // The small blue part above and to the right: the picture is upright, not mirrored.
  int blue_right_top = 0, blue_elsewhere = 0;
  for (int y = 40; y < 160; ++y)
    for (int x = 40; x < 200; ++x) {
      Rgb p = at(x, y);
      if (p.b > p.r + 60) (x > 120 && y < 100 ? blue_right_top : blue_elsewhere)++;
    }
  EXPECT_GT(blue_right_top, 40);
  EXPECT_EQ(blue_elsewhere, 0);
  t->clear();
}

// A scene tree holding a tree and a GUI whose ViewportFrames get their views from the tree.
struct FrameScene {
  SceneTree scene;
  Tree_* t = nullptr;
  Gui* g = nullptr;

  explicit FrameScene(RenderServer* rs) {
    View::budget = {};
    scene.set_scene([rs] {
      auto tree = std::make_unique<Tree_>();
      tree->render = rs;
      return tree;
    });
    scene.frame(0.016);
    t = static_cast<Tree_*>(scene.scene());
    g = static_cast<Gui*>(t->add_child(std::make_unique<Gui>()));
    g->window = [] { return Vec2{320, 240}; };
    g->open_view = [this](Gui::Id id, bool make) -> ViewLink* {
      if (auto v = t->views.find(id); v != t->views.end()) return v->second;
      return make ? t->open(id) : nullptr;
    };
  }
  ~FrameScene() { t->clear(); }

  void run(RenderServer& rs, int frames) {
    for (int i = 0; i < frames; ++i) {
      scene.frame(0.016);
      rs.draw();
    }
  }
};

int alpha_at(const Image& img, int x, int y) { return img.pixels[(std::size_t(y) * img.width + x) * 4 + 3]; }

// Views clear see-through: the element's own background, as transparent as it says, shows
// around the parts, and the backdrop shows through a fully transparent frame.
TEST_F(ViewportGpu, TheFramesBackgroundTransparencyShowsAroundItsParts) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.05f, 0.05f, 0.05f}));
  FrameScene fs(rs_.get());
  json ops = json::array({json::array({"new", 50, "ScreenGui", nullptr, json::object()})});
  const double seethrough[] = {0, 0.5, 1};
  json lay = json::array();
  for (int i = 0; i < 3; ++i) {
    int frame = 51 + i * 2;
    ops.push_back(json::parse("[\"new\", " + std::to_string(frame) +
                              R"(, "ViewportFrame", 50, {"BackgroundColor3": ["c3", 0.9, 0.9, 0.9],
                                "BorderSizePixel": 0, "BackgroundTransparency": )" +
                              std::to_string(seethrough[i]) + "}]"));
    ops.push_back(json::parse("[\"new\", " + std::to_string(frame + 1) + R"(, "Part", )" +
                              std::to_string(frame) + R"(, {"Size": ["v3", 2, 2, 2], "Color": ["c3", 0.8, 0.2, 0.2],
                                "CFrame": ["cf", 0, 0, -6, 1, 0, 0, 0, 1, 0, 0, 0, 1]}])"));
    lay.push_back(json::array({"gui", frame, 10 + i * 105, 40, 90, 90, 0, nullptr, 1}));
  }
  fs.t->apply(ops);
  fs.g->take(ops);
  fs.g->lay(lay);
  fs.run(*rs_, 6);

  ASSERT_TRUE(ctx_->make_current());
  {
    CanvasGl drawer;
    Canvas canvas;
    canvas.layer(-1).add_rect({0, 0, float(kW), float(kH)}, Color::rgba8(40, 90, 60));
    fs.g->draw(canvas.layer(0));
    ctx_->bind_default_framebuffer();
    ASSERT_TRUE(drawer.draw(canvas, kW, kH, 1));
    ctx_->present();
    pixels_ = ctx_->read_rgba();
  }
  {
    Image img{kW, kH, 4, pixels_};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(test::shots_folder() / "ViewportGpu_background_transparency.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  struct Case {
    int frame;
    int corner_g;  // the frame's 230 over the backdrop's 90 by BackgroundTransparency (mixed in linear light)
  } cases[] = {{51, 230}, {53, 178}, {55, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    int left = 10 + (c.frame - 51) / 2 * 105;
    View* v = fs.t->views.at(c.frame);
    ASSERT_TRUE(v->shown);
    ASSERT_NE(v->picture, nullptr);
    // The picture itself: nothing at its corner, the part opaque in its middle.
    EXPECT_EQ(alpha_at(*v->picture, 2, 2), 0);
    EXPECT_EQ(alpha_at(*v->picture, 45, 45), 255);
    Rgb corner = at(left + 4, 44), mid = at(left + 45, 85);
    EXPECT_NEAR(corner.g, c.corner_g, 12);
    EXPECT_GT(mid.r, 120);
    EXPECT_GT(mid.r, mid.g + 50);
  }
}

// Above the lower quality levels a view is drawn 2× multisampled: a tilted part's edges come
// back partly covered, their colour straight (not darkened by the see-through background);
// at a low level every pixel is wholly in or out.
TEST_F(ViewportGpu, ViewsMultisampleAboveTheLowQualityLevels) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.05f, 0.05f, 0.05f}));
  FrameScene fs(rs_.get());
  const char* ops = R"([
    ["new", 50, "ScreenGui", null, {}],
    ["new", 51, "ViewportFrame", 50, {"BorderSizePixel": 0}],
    ["new", 52, "Part", 51, {"Size": ["v3", 2, 2, 2], "Color": ["c3", 0.8, 0.2, 0.2],
                             "CFrame": ["cf", 0, 0, -6, 0.866, -0.5, 0, 0.5, 0.866, 0, 0, 0, 1]}]
  ])";
  fs.t->apply(json::parse(ops));
  fs.g->take(json::parse(ops));
  fs.g->lay(json::parse(R"([["gui", 51, 40, 40, 160, 120, 0, null, 1]])"));
  fs.run(*rs_, 2);
  ASSERT_TRUE(fs.t->views.count(51));
  View* v = fs.t->views.at(51);

  struct Case {
    int level;
    bool partial;
  } cases[] = {{8, true}, {2, false}, {8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    v->apply_quality(c.level, false);
    EXPECT_EQ(v->samples, c.partial ? 2 : 0);
    v->stale();
    int before = v->renders;
    fs.run(*rs_, 3);
    ASSERT_GT(v->renders, before);
    ASSERT_NE(v->picture, nullptr);
    const Image& img = *v->picture;
    if (&c == &cases[0]) {
      auto png = ImageCodec::encode_png(img);
      std::ofstream(test::shots_folder() / "ViewportGpu_multisampled_view.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    int partial = 0, dark = 0, inside_r = img.pixels[(std::size_t(60) * img.width + 80) * 4];
    ASSERT_EQ(alpha_at(img, 80, 60), 255);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        int a = alpha_at(img, x, y);
        if (a == 0 || a == 255) continue;
        ++partial;
        if (a > 60 && img.pixels[(std::size_t(y) * img.width + x) * 4] < inside_r * 6 / 10) ++dark;
      }
    if (c.partial) {
      EXPECT_GT(partial, 40);
      EXPECT_EQ(dark, 0) << "edge colour weighted by its coverage";
    } else {
      EXPECT_EQ(partial, 0);
    }
  }
}

}  // namespace
}  // namespace kiv
