// The overlays over the sample town, drawn offscreen through Mesa: the town's collision shapes
// as the test server answers them (over loopback) and the bounding boxes of its map parts, who
// simulates two characters and the description of the part under the cursor, drawn by the
// developer desk over the 3D picture. The frames go to gpu-shots/drawing_town*.png in the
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
#include "ent.h"
#include "main_node.h"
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

  // The town streamed in, seen from `eye` towards `target`.
  auto show_town(Vec3 eye, Vec3 target) {
    test::headless_ui();
    auto town = testserver::Town::make();
    Camera cam;
    cam.transform = Transform3D::looking_at(eye, target, {0, 1, 0});
    cam.fov = 60;
    cam.near = 0.5f;
    cam.far = 3000;
    rs_->viewport_set_camera(rs_->main_viewport(), cam);
    stream_in(town.head, town.bin);
    return town;
  }
  // The developer desk over the 3D view under `root`, its file in a folder of its own.
  DevDesk* lay_desk(Node* root, const std::string& tag) {
    const auto dir = std::filesystem::temp_directory_path() / ("kiv-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({kW, kH}, 1, kW);
    desk->camera = rs_->viewport_camera(rs_->main_viewport());
    desk->viewport = {float(kW), float(kH)};
    return desk;
  }

  CanvasGl gl;
};

TEST_F(DrawingGpu, TheTownsShapesAndBoxesLieOverThePicture) {
  TestServer server({"--dev", "gpu-token"});
  ASSERT_TRUE(server.started());
  const auto town = show_town({-60, 190, 330}, {20, 0, 40});
  SceneTree ui;
  auto* root = ui.root()->add<Layer>(1, "Root");
  DevDesk* desk = lay_desk(root, "drawing-gpu");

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

TEST_F(DrawingGpu, OwnersFillTheirCharactersAndThePartUnderTheCursorIsDescribed) {
  const auto town = show_town({20, 24, 80}, {20, 2, 40});
  SceneTree ui;
  auto* root = ui.root()->add<Layer>(1, "Root");
  DevDesk* desk = lay_desk(root, "owners-gpu");
  DrawOverlays o;
  Set on;
  desk->overlays = [&](const DevDesk& d, CanvasLayer& layer) { o.over(d, layer, on); };
  shot(ui, root, "drawing_owners_plain");
  const auto plain = pixels_;
  // Pixels of the description box (dark grey) and of the amber box, in a picture.
  auto count = [&](const std::vector<std::uint8_t>& px, auto is) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) n += is(int(px[i]), int(px[i + 1]), int(px[i + 2]));
    return n;
  };
  auto panel = [](int r, int g, int b) { return r < 100 && g < 100 && b < 110 && std::abs(r - g) < 12; };
  auto amber = [](int r, int g, int b) { return r > 200 && g > 150 && r - b > 90; };

  // Two characters: this client's own (player 1, a red hue) and another player's (5, cyan).
  std::vector<PlayerRecord> players(2);
  players[0].id = 1, players[0].name = "me";
  players[1].id = 5, players[1].name = "ana";
  std::map<int, EntPtr> ents;
  for (int k : {0, 1}) {
    auto e = std::make_shared<Ent>();
    e->id = k + 1;
    e->owner = k == 0 ? 1 : 5;
    e->ctl = e->owner;
    e->cur.v = {k == 0 ? 14.0 : 26.0, 3, 40, 0, 0, 0, 1};
    ents[k + 1] = e;
  }
  Things things;
  ASSERT_TRUE(things.learn_parts(town.bin, town.head));
  things.ready = true;
  things.live = {nullptr, &players, &ents, nullptr, false};
  double now = 0;
  o.src.clock = [&] { return now; };
  o.src.things = &things;
  o.src.ents = &ents;
  o.src.you = 1;
  o.start("owners");
  on = {"owners"};
  o.work(on, 100, nullptr);
  ASSERT_EQ(o.owner_boxes.size(), 2u);
  shot(ui, root, "drawing_owners");
  // The see-through fill over the town, against the plain picture at each character's centre:
  // the own character redder, the other one more cyan.
  auto pixel_at = [&](const std::vector<std::uint8_t>& px, float x) {
    const auto p = desk->at({x, 3, 40});
    EXPECT_TRUE(p);
    const std::size_t i = p ? (std::size_t(p->y) * kW + std::size_t(p->x)) * 4 : 0;
    return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
  };
  auto red = [](std::array<int, 3> c) { return c[0] - (c[1] + c[2]) / 2; };
  EXPECT_GT(red(pixel_at(pixels_, 14)), red(pixel_at(plain, 14)) + 15) << "player 1's hue is red";
  EXPECT_LT(red(pixel_at(pixels_, 26)), red(pixel_at(plain, 26)) - 15) << "player 5's hue is cyan";

  // The map part the cursor points at: its box in amber and its description beside the cursor.
  o.stop("owners");
  // The nearest small part in sight.
  Things::Id row = Things::MAP;
  float best = 1e9f;
  for (int k = 0; k < things.parts; ++k) {
    const auto b = things.box(Things::MAP + k);
    const float d = b ? b->at.origin.distance_to({20, 2, 40}) : 1e9f;
    if (b && b->size.length() < 30 && d < best) best = d, row = Things::MAP + k;
  }
  o.src.aim = [&] { return std::optional(DrawOverlays::Sources::Aim{{kW / 2.0f, kH / 2.0f}, false}); };
  o.src.pick = [&](Vec2) { return std::optional(Pick::Result{row, 40, things.box(row)->at.origin}); };
  o.start("names");
  on = {"names"};
  now += DrawOverlays::NAMES_EVERY_MS;
  o.work(on, 100, nullptr);
  ASSERT_TRUE(o.under);
  EXPECT_EQ(o.under->lines.back(), "40.0 studs away");
  shot(ui, root, "drawing_names");
  EXPECT_GT(count(pixels_, panel), count(plain, panel) + 5000) << "the description's box";
  EXPECT_GT(count(pixels_, amber), count(plain, amber) + 40) << "the part's amber box";
}

}  // namespace
}  // namespace kiv
