// A UIStroke's LineJoinMode shapes the outer corner of its band around a sharp-cornered frame:
// Round rounds it, Bevel cuts it straight across, Miter keeps it square. Three frames are laid out
// by the GUI renderer, drawn through the canvas offscreen (Mesa) and read at the corners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "place/gui.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/log.h"
#include "support/gpu_shots.h"

namespace kiv {
namespace {

using json = nlohmann::json;

constexpr int kW = 240, kH = 100;

TEST(GuiJoinsGpu, StrokeCornersFollowTheirLineJoin) {
  log::set_quiet(true);
  auto context = GlContext::offscreen(kW, kH);
  ASSERT_TRUE(context) << "no offscreen GL context (Mesa's EGL)";
  ASSERT_TRUE(context->make_current());
  auto drawer = std::make_unique<CanvasGl>();

  // Three black 40 × 40 frames at x 20, 100, 180, each with an 8-unit white stroke outside.
  Gui g;
  const char* joins[3] = {"Round", "Bevel", "Miter"};
  json mirror = json::array(), lay = json::array();
  for (int k = 0; k < 3; ++k) {
    const int frame = 1 + 2 * k, stroke = frame + 1;
    mirror.push_back(
        json::array({"new",
                     frame,
                     "Frame",
                     0,
                     {{"BackgroundColor3", json::array({"c3", 0, 0, 0})}, {"BorderSizePixel", 0}}}));
    mirror.push_back(json::array({"new",
                                  stroke,
                                  "UIStroke",
                                  frame,
                                  {{"Thickness", 8},
                                   {"Color", json::array({"c3", 1, 1, 1})},
                                   {"ApplyStrokeMode", json::array({"en", "ApplyStrokeMode", "Border"})},
                                   {"LineJoinMode", json::array({"en", "LineJoinMode", joins[k]})}}}));
    lay.push_back(json::array({"gui", frame, 20 + 80 * k, 30, 40, 40, 0, nullptr, 0}));
  }
  g.take(mirror);
  g.lay(lay);
  g.update(0);

  Canvas canvas;
  CanvasLayer& back = canvas.layer(-1);
  back.add_rect({0, 0, kW, kH}, Color{0.2f, 0.2f, 0.8f});
  g.draw(canvas.layer(0));
  context->bind_default_framebuffer();
  ASSERT_TRUE(drawer->draw(canvas, kW, kH, 1));
  context->present();
  const std::vector<std::uint8_t> rgba = context->read_rgba();
  {
    std::filesystem::path dir = test::shots_dir();
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> png = ImageCodec::encode_png(Image{kW, kH, 4, rgba});
    std::ofstream(dir / "gui_stroke_joins.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  // White band (stroke) or the blue backdrop, at a point beyond the frame's top-left corner.
  auto white = [&](int frame_x, float dx, float dy) {
    const int x = int(frame_x - dx), y = int(30 - dy);
    const std::uint8_t* p = &rgba[(std::size_t(y) * kW + std::size_t(x)) * 4];
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  };
  struct Case {
    const char* join;
    bool far_out, mid;  // at (7, 7) and at (5, 4.5) beyond the corner
  } cases[] = {{"Round", false, true}, {"Bevel", false, false}, {"Miter", true, true}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(cases[k].join);
    const int x = 20 + 80 * k;
    EXPECT_TRUE(white(x, 3, 3)) << "the band near the corner";
    EXPECT_TRUE(white(x + 20, 0, 4)) << "the band along the top edge";
    EXPECT_EQ(white(x, 7.5f, 7.5f), cases[k].far_out);
    EXPECT_EQ(white(x, 5.5f, 4.5f), cases[k].mid);
  }
  drawer.reset();
}

}  // namespace
}  // namespace kiv
