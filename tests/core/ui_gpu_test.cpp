// A themed button and a frosted panel drawn offscreen through Mesa and read back. The frame is
// written to gpu-shots/ in the build folder, to be looked at.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "platform/box_container.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/panel_container.h"

namespace kiv {
namespace {

constexpr int kW = 480, kH = 270;

std::filesystem::path shots_dir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (auto d = dir; !d.empty() && d != d.root_path(); d = d.parent_path())
    if (std::filesystem::exists(d / "CMakeCache.txt")) return d / "gpu-shots";
  return dir / "gpu-shots";
}

std::array<int, 3> at(const std::vector<uint8_t>& px, int x, int y) {
  size_t i = (static_cast<size_t>(y) * kW + x) * 4;
  return {px[i], px[i + 1], px[i + 2]};
}

TEST(UiGpu, ThemedButtonOverFrostedPanel) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  Look::reset();
  Insets::reset();
  Glass::reset();
  Glass::able = true;

  Layer root(1);
  // Bright stripes behind the panel, so that its frosting shows.
  for (int i = 0; i < 12; ++i) {
    auto* stripe = root.add<ColorRect>(i % 2 ? Color::hex(0xe0443e) : Color::hex(0x2c7be5));
    stripe->anchors = {0, 0, 0, 1};
    stripe->offsets = {i * 40.0f, 0, i * 40.0f + 40, 0};
  }
  auto* panel = root.add<PanelContainer>();
  panel->theme = Look::theme();
  panel->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  panel->offsets = {-150, -80, 150, 80};
  panel->style_overrides["panel"] = Look::box({1, 1, 1, 0}, Look::R_PANEL, 24, 24);
  Glass::put(panel, Look::R_PANEL, 0.34f);
  auto* column = panel->add<BoxContainer>(true);
  auto* title = static_cast<Label*>(column->add_child(Look::label("Kiv", Look::TITLE, std::nullopt, 700)));
  (void)title;
  auto* play = static_cast<Button*>(column->add_child(Look::button("Play", "home", "main")));
  Look::least(play, 40);
  auto* other = static_cast<Button*>(column->add_child(Look::button("Settings", "sliders")));
  (void)other;

  ControlTree::layout(&root, {kW, kH});
  Glass::quality(true, &root);
  EXPECT_EQ(Glass::copies, 1);
  Canvas canvas;
  ControlTree::draw(&root, canvas);
  CanvasGl gl;
  ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
  EXPECT_EQ(gl.stats().screen_copies, 1);
  auto px = ctx->read_rgba();

  std::error_code ec;
  std::filesystem::create_directories(shots_dir(), ec);
  Image img{kW, kH, 4, px};
  auto png = ImageCodec::encode_png(img);
  std::ofstream(shots_dir() / "ui_button_glass.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

  // The main button is filled with the warm light colour, away from its text.
  Rect2 b = play->global_rect();
  auto fill = at(px, static_cast<int>(b.x + 6), static_cast<int>(b.y + b.h / 2));
  EXPECT_NEAR(fill[0], 0xf6, 6);
  EXPECT_NEAR(fill[1], 0xf2, 6);
  EXPECT_NEAR(fill[2], 0xea, 6);
  // Inside the panel the stripes are blurred and darkened: neither pure red nor pure blue.
  Rect2 p = panel->global_rect();
  auto inside = at(px, static_cast<int>(p.x + 8), static_cast<int>(p.y + p.h - 8));
  auto outside = at(px, static_cast<int>(p.x + 8), 3);  // the same stripe, above the panel
  EXPECT_GT(std::abs(inside[0] - outside[0]) + std::abs(inside[2] - outside[2]), 30);
  // Far from the panel the background is untouched.
  auto corner = at(px, 5, 5);
  EXPECT_EQ(corner[2], 0xe5);
  Glass::reset();
  Look::reset();
}

}  // namespace
}  // namespace kiv
