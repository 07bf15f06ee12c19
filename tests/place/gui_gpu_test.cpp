// The place GUI of a real session: the client joins kiv-testserver's remote-VM scenario over
// loopback, the scenario's scripts build a screen GUI (a frame with a rounded corner, a stroke,
// a gradient and a text label, and an image), and the renderer's layer is drawn offscreen
// through Mesa and read back at the pixels that show each of them. The shot is written to
// gpu-shots/ in the build folder.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "place/game_vm.h"
#include "place/gui.h"
#include "core/insets.h"
#include "core/ui.h"
#include "platform/canvas.h"
#include "platform/canvas_bake.h"
#include "platform/canvas_gl.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/layer.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "world/view.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;


struct Px {
  int r, g, b;
};

class GuiGpu : public JoinedClient {};

bool has(const Gui::E* e, Gui::Cmd::Kind k) {
  if (!e) return false;
  for (const auto& c : e->cmds)
    if (c.kind == k) return true;
  return false;
}

TEST_F(GuiGpu, TheRemoteScenariosScreenGuiShowsAtItsPixels) {
  TestServer server({"--vm"});
  Main* m = start(server, {"--vm", "remote"});
  ASSERT_TRUE(frames_until([&] { return m->vm && m->vm->gui && m->vm->gui->item(70000101); }, 10s));
  Gui* gui = m->vm->gui;
  // It draws with the interface, on a layer of its own beneath it.
  ASSERT_TRUE(gui->parent() && gui->parent()->parent() == m->ui);
  EXPECT_EQ(static_cast<Layer*>(gui->parent())->order, 0);
  // The picture and the font are fetched from the server's files; the items repaint when they come.
  ASSERT_TRUE(frames_until(
      [&] { return has(gui->item(70000106), Gui::Cmd::picture) && has(gui->item(70000105), Gui::Cmd::text); }, 10s));
  EXPECT_NE(gui->record(70000103), nullptr);
  // The billboard's root and its label are mirrored, and its item waits for its board.
  ASSERT_TRUE(gui->boards.count(70000110));
  EXPECT_EQ(gui->boards.at(70000110).on, 70000001);
  EXPECT_TRUE(gui->boards.at(70000110).mine.count(70000111));

  // The billboard over its part: seen by the session's camera, its label painted.
  ASSERT_TRUE(frames_until([&] { return gui->boards.at(70000110).seen && gui->item(70000111)->made; }, 5s));
  const Gui::Board& board = gui->boards.at(70000110);
  // Always on top, it is drawn flat, above every other board.
  EXPECT_TRUE(board.on_window);
  EXPECT_EQ(board.layer, -10);
  // The SurfaceGui on the moving part: its label is painted and its quad lies on the part's back
  // face (the part is 4 × 1 × 2 at a height of 6).
  ASSERT_TRUE(gui->boards.count(70000130));
  const Gui::Board& surface = gui->boards.at(70000130);
  ASSERT_TRUE(frames_until([&] { return surface.seen && gui->item(70000131)->made; }, 5s));
  EXPECT_TRUE(surface.quad_on);
  EXPECT_FALSE(surface.on_window);
  EXPECT_NEAR(surface.quad_at.origin.z, 1 + Board::OVER, 1e-3);
  EXPECT_NEAR(surface.quad_at.origin.y, 6, 1e-3);
  EXPECT_NEAR(surface.quad_at.basis.column(0).length(), 4, 1e-3);
  EXPECT_NEAR(surface.quad_at.basis.column(1).length(), 1, 1e-3);
  frames_for(100ms);  // the label's font has come: the picture is asked for again
  // The ViewportFrame's view: made by the tree for the frame's part, sized to the element and
  // rendered once (the session draws no pixels, so its picture stays away and the background shows).
  ASSERT_TRUE(frames_until([&] { return m->dm->views.count(70000120) && m->dm->views.at(70000120)->renders > 0; }, 5s));
  View* view = m->dm->views.at(70000120);
  EXPECT_EQ(view->width(), 160);
  EXPECT_EQ(view->height(), 120);
  EXPECT_TRUE(view->active);
  EXPECT_NE(m->dm->get(70000121), nullptr);
  // The interface's own canvas holds the GUI's layer with what it drew.
  const CanvasLayer* drawn = m->ui->canvas().find(0);
  ASSERT_NE(drawn, nullptr);
  EXPECT_GT(drawn->items().size(), 10u);
  std::printf("billboard at %.1f, %.1f, %.1f x %.1f\n", board.at.x, board.at.y, board.px.x, board.px.y);
  // The shot covers the window the layout and the billboard were measured in.
  const int kW = int(Insets::size.x), kH = int(Insets::size.y);
  ASSERT_GE(kW, 720);
  ASSERT_GE(kH, 240);

  auto context = GlContext::offscreen(kW, kH);
  ASSERT_TRUE(context) << "no offscreen GL context (Mesa's EGL)";
  ASSERT_TRUE(context->make_current());
  std::vector<std::uint8_t> rgba;
  {
    CanvasGl drawer;
    // The boards' pictures the session asked for are drawn offscreen first, as the interface
    // does before it draws itself.
    EXPECT_GE(CanvasBake::run(drawer), 2u);
    Canvas canvas;
    canvas.layer(-1).add_rect({0, 0, kW, kH}, Color::rgba8(40, 90, 60));
    gui->draw(canvas.layer(0));
    context->bind_default_framebuffer();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(drawer.draw(canvas, kW, kH, 1));
    context->present();
    rgba = context->read_rgba();
  }
  context.reset();
  ASSERT_EQ(rgba.size(), std::size_t(kW) * kH * 4);
  {
    std::error_code ec;
    auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "gpu-shots";
    std::filesystem::create_directories(dir, ec);
    auto png = ImageCodec::encode_png(Image{kW, kH, 4, rgba});
    std::ofstream(dir / "GuiGpu_remote_scenario.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  auto at = [&](int x, int y) {
    const std::uint8_t* p = &rgba[(std::size_t(y) * kW + x) * 4];
    return Px{p[0], p[1], p[2]};
  };
  auto near = [](Px a, Px b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
  };
  const Px background{40, 90, 60};

  // The frame (40, 40, 320 × 160): blue, brighter at the left than at the right by its gradient.
  Px left = at(70, 120), right = at(330, 120);
  EXPECT_TRUE(near(left, {26, 89, 230}, 20)) << left.r << " " << left.g << " " << left.b;
  EXPECT_GT(left.b, right.b + 60);
  EXPECT_GT(right.b, right.r);
  // The yellow stroke, 4 units outside its edge, and none beyond.
  EXPECT_TRUE(near(at(38, 120), {255, 217, 26}, 12));
  EXPECT_TRUE(near(at(200, 202), {255, 217, 26}, 12));
  EXPECT_TRUE(near(at(30, 120), background, 4));
  // The rounded corner: the box's own corner pixel shows the background, the stroke follows the curve.
  EXPECT_TRUE(near(at(41, 41), background, 4));
  EXPECT_TRUE(near(at(44, 120), left, 30));
  // The label's white text lies where the run was laid out.
  int white = 0;
  for (int y = 68; y < 98; ++y)
    for (int x = 64; x < 330; ++x) {
      Px p = at(x, y);
      white += p.r > 200 && p.g > 200 && p.b > 200;
    }
  EXPECT_GT(white, 150);
  EXPECT_TRUE(near(at(200, 140), at(200, 150), 6));  // below the line: only the frame
  // The image's four quarters.
  EXPECT_TRUE(near(at(424, 64), {230, 30, 30}, 10));
  EXPECT_TRUE(near(at(472, 64), {30, 200, 60}, 10));
  EXPECT_TRUE(near(at(424, 112), {240, 220, 20}, 10));
  EXPECT_TRUE(near(at(472, 112), {250, 250, 250}, 10));
  // The billboard: its dark label with the white word, over the part (the anchor 2 units above it).
  int bx = int(board.at.x), by = int(board.at.y), bw = int(board.px.x), bh = int(board.px.y);
  ASSERT_TRUE(bx >= 0 && by >= 0 && bx + bw < kW && by + bh < kH);
  EXPECT_TRUE(near(at(bx + 2, by + bh / 2), {26, 26, 26}, 6));
  EXPECT_TRUE(near(at(bx + bw - 3, by + 2), {26, 26, 26}, 6));
  EXPECT_TRUE(near(at(bx - 2, by + bh / 2), background, 4));
  int word = 0;
  for (int y = by; y < by + bh; ++y)
    for (int x = bx; x < bx + bw; ++x) word += at(x, y).r > 180;
  EXPECT_GT(word, 20);
  // The surface's picture, read back: the label's green with its white word.
  ASSERT_NE(surface.pic, nullptr);
  ASSERT_EQ(surface.pic->width, 400);
  ASSERT_EQ(surface.pic->height, 100);
  {
    const auto& p = surface.pic->pixels;
    EXPECT_NEAR(p[(10 * 400 + 10) * 4 + 1], 153, 8);
    EXPECT_EQ(p[(10 * 400 + 10) * 4 + 3], 255);
    int letters = 0;
    for (int y = 20; y < 90; ++y)
      for (int x = 90; x < 310; ++x) letters += p[(std::size_t(y) * 400 + x) * 4] > 200;
    EXPECT_GT(letters, 60);
    auto png = ImageCodec::encode_png(*surface.pic);
    std::error_code ec;
    auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "gpu-shots";
    std::ofstream(dir / "GuiGpu_remote_surface_picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  // The viewport frame's background.
  EXPECT_TRUE(near(at(620, 100), {230, 230, 230}, 6));
}

}  // namespace
}  // namespace kiv
