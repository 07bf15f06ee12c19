// The overlays over the sample town, drawn offscreen through Mesa: the town's collision shapes
// as the test server answers them (over loopback) and the bounding boxes of its map parts, drawn
// by the developer desk over the 3D picture. The frames go to gpu-shots/drawing_town*.png in the
// build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "../../tools/testserver/town.h"
#include "assets.h"
#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "dev/draw_overlays.h"
#include "dev/drawing.h"
#include "dev/things.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gpu_fixture.h"
#include "platform/http.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "support/headless_ui.h"
#include "support/test_server.h"
#include "support/town_gpu.h"
#include "world/world.h"

namespace kiv {
namespace {

using Set = std::set<std::string, std::less<>>;

class DrawingGpu : public test::TownGpu {
 protected:
  // Draws the 3D frame, then the desk over it, and keeps the window's pixels.
  void shot(SceneTree& ui, Node* root, const std::string& name) {
    rs_->draw();
    ControlTree::layout(root, {float(kW), float(kH)});
    Canvas canvas;
    ControlTree::draw(ui.root(), canvas);
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
    pixels_ = ctx_->read_rgba();
    test::save_shot(pixels_, kW, kH, (name + ".png").c_str());
  }
  // Pixels near a colour.
  int near(Color c) const {
    int n = 0;
    for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4)
      n += std::abs(pixels_[i] - int(255 * c.r)) + std::abs(pixels_[i + 1] - int(255 * c.g)) +
               std::abs(pixels_[i + 2] - int(255 * c.b)) <
           60;
    return n;
  }

  CanvasGl gl;
};

TEST_F(DrawingGpu, TheTownsShapesAndBoxesLieOverThePicture) {
  TestServer server({"--dev", "gpu-token"});
  ASSERT_TRUE(server.started());
  test::headless_ui();
  const auto town = testserver::Town::make();
  Camera cam;
  cam.transform = Transform3D::looking_at({-60, 190, 330}, {20, 0, 40}, {0, 1, 0});
  cam.fov = 60;
  cam.near = 0.5f;
  cam.far = 3000;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);
  stream_in(town.head, town.bin);

  const auto dir = std::filesystem::temp_directory_path() / ("kiv-drawing-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  SceneTree ui;
  auto* root = ui.root()->add<Layer>(1, "Root");
  DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
  desk->layer()->visible = true;
  desk->fit({kW, kH}, 1, kW);
  desk->camera = rs_->viewport_camera(rs_->main_viewport());
  desk->viewport = {float(kW), float(kH)};

  DrawOverlays o;
  Set on;
  desk->overlays = [&](const DevDesk& d, CanvasLayer& layer) { o.over(d, layer, on); };
  shot(ui, root, "drawing_town_plain");
  const int green_before = near(Drawing::group_color("world")), white_before = near(Drawing::SOLID);

  // The shapes, as the game server answers the client's request.
  double now = 0;
  o.src.clock = [&] { return now; };
  o.src.server = server.url();
  o.src.headers = {"Authorization: Bearer gpu-token"};
  o.start("shapes");
  const HttpResponse res = Http::perform(o.shapes_request({20, 0, 40}, 250, 0));
  ASSERT_EQ(res.status, 200);
  o.take(0, res);
  ASSERT_TRUE(o.problem.empty()) << o.problem;
  ASSERT_GT(o.counts.at("world"), 10);
  on.insert("shapes");
  shot(ui, root, "drawing_town_shapes");
  const int green = near(Drawing::group_color("world"));
  EXPECT_GT(green, green_before + 300) << "the shapes' lines show over the town";

  // The map's boxes from the inspection model, built by the overlay's slices.
  Things things;
  ASSERT_TRUE(things.learn_parts(town.bin, town.head));
  things.ready = true;
  o.src.things = &things;
  o.start("bounds");
  on = {"bounds"};
  for (int i = 0; i < 200 && o.map_boxes.size() < std::size_t(things.parts); ++i) {
    now += 16;
    o.work(on, 600, nullptr);
  }
  ASSERT_EQ(o.map_boxes.size(), std::size_t(things.parts));
  shot(ui, root, "drawing_town_bounds");
  EXPECT_GT(near(Drawing::SOLID), white_before + 300) << "the boxes' white edges show";
}

}  // namespace
}  // namespace kiv
