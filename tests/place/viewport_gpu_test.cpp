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

}  // namespace
}  // namespace kiv
