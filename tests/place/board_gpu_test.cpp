// In-world GUI boards through the GL renderer: a SurfaceGui's items are drawn into their
// offscreen picture, read back, and shown by the "board" shader on a quad over the part's face;
// a billboard standing behind the part is hidden by it, one in front shows. Shots in gpu-shots/.
#include <gtest/gtest.h>

#include "place/board.h"
#include "place/gui.h"
#include "platform/canvas_bake.h"
#include "platform/canvas_gl.h"
#include "platform/gpu_fixture.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using Id = Gui::Id;
using test::Rgb;

class BoardGpu : public test::Gpu {};

TEST_F(BoardGpu, ASurfaceGuiShowsOnItsPartsFaceAndABillboardHidesBehindIt) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.1f, 0.1f, 0.1f}));
  Camera cam = look({0, 0, 6}, {0, 0, 0});
  // The part: a grey box 4 × 2 × 1 at the origin.
  InstanceId part = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(part, rs_->mesh_create(test::box_mesh({4, 2, 1})));

  Gui g;
  g.render = rs_.get();
  g.eye = [&] { return std::optional<Camera>(cam); };
  g.window = [] { return Vec2{float(kW), float(kH)}; };
  g.mount = [](Id id) {
    Board::Mount m;
    Transform3D t;
    if (id == 51) t.origin = {0, 0, -3};  // behind the part
    if (id == 52) t.origin = {1.2f, 0.6f, 2};  // in front of it
    m.at = t;
    if (id == 50) m.size = {4, 2, 1};
    return m;
  };
  g.take(json::parse(R"([
    ["new", 1, "SurfaceGui", null, {"Face": ["en", "NormalId", "Back"]}],
    ["new", 2, "Frame", 1, {"BackgroundColor3": ["c3", 0.9, 0.1, 0.1]}],
    ["new", 3, "Frame", 1, {"BackgroundColor3": ["c3", 0.1, 0.2, 0.9]}],
    ["new", 4, "BillboardGui", null, {"Size": ["ud2", 1, 0, 1, 0]}],
    ["new", 5, "Frame", 4, {"BackgroundColor3": ["c3", 0.1, 0.9, 0.1]}],
    ["new", 6, "BillboardGui", null, {"Size": ["ud2", 0.5, 0, 0.5, 0]}],
    ["new", 7, "Frame", 6, {"BackgroundColor3": ["c3", 0.95, 0.9, 0.1]}]
  ])"));
  g.lay(json::parse(R"([
    ["world", 1, 400, 200, 50, true],
    ["gui", 2, 0, 0, 200, 200, 0, null, 1, 1],
    ["gui", 3, 200, 0, 200, 200, 0, null, 1, 1],
    ["world", 4, 100, 100, 51, true],
    ["gui", 5, 0, 0, 100, 100, 0, null, 1, 4],
    ["world", 6, 100, 100, 52, true],
    ["gui", 7, 0, 0, 100, 100, 0, null, 1, 6]
  ])"));
  g.update(0.016);  // the boards are placed and their pictures asked for
  g.update(0.016);  // the items are painted (their boards came near), the pictures asked again
  ASSERT_TRUE(g.boards.at(1).seen);
  ASSERT_TRUE(g.boards.at(1).quad_on);
  ASSERT_TRUE(g.boards.at(4).quad_on);
  ASSERT_GE(CanvasBake::waiting(), 3u);
  ASSERT_TRUE(ctx_->make_current());
  {
    CanvasGl drawer;
    EXPECT_EQ(CanvasBake::run(drawer), 3u);
  }
  // The picture read back: red on the left half, blue on the right.
  const Board& surface = g.boards.at(1);
  ASSERT_NE(surface.pic, nullptr);
  ASSERT_EQ(surface.pic->width, 400);
  const std::uint8_t* left = &surface.pic->pixels[(100 * 400 + 50) * 4];
  EXPECT_NEAR(left[0], 230, 6);
  EXPECT_NEAR(left[3], 255, 1);
  g.update(0.016);  // the quads take their pictures
  frame("BoardGpu_surface_and_billboards");

  auto px = [&](Vec3 p) {
    auto s = cam.project(p, {float(kW), float(kH)});
    EXPECT_TRUE(s.has_value());
    return at(*s);
  };
  Rgb red = px({-1, 0, 0.53f}), blue = px({1, 0, 0.53f});
  EXPECT_GT(red.r, 180);
  EXPECT_LT(red.b, 80);
  EXPECT_GT(blue.b, 180);
  EXPECT_LT(blue.r, 80);
  // Beside the part: neither the picture nor the green billboard behind it.
  Rgb beside = px({-2.6f, 0, 0.5f});
  EXPECT_LT(beside.g, 90);
  // The yellow billboard in front of the part shows over it.
  Rgb yellow = px({1.2f, 0.6f, 2});
  EXPECT_GT(yellow.r, 200);
  EXPECT_GT(yellow.g, 190);
  EXPECT_LT(yellow.b, 90);
}

}  // namespace
}  // namespace kiv
