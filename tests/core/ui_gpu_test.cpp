// A themed button over a frosted panel, and the slider, switch and scroll bar, drawn offscreen
// through Mesa and read back. The frames are written to gpu-shots/ in the build folder, to be
// looked at.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/switch.h"
#include "platform/box_container.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/panel_container.h"
#include "platform/scroll_container.h"
#include "platform/slider.h"
#include "support/gpu_shots.h"

namespace kiv {
namespace {

constexpr int kW = 480, kH = 270;

using test::shots_dir;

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

void save(const std::vector<uint8_t>& px, const char* name) {
  std::error_code ec;
  std::filesystem::create_directories(shots_dir(), ec);
  auto png = ImageCodec::encode_png(Image{kW, kH, 4, px});
  std::ofstream(shots_dir() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(UiGpu, SliderSwitchAndScrollBarOnADarkPanel) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  Look::reset();
  Insets::reset();
  Layer root(1);
  auto* back = root.add<ColorRect>(Color::hex(0x1c1f24));
  back->cover();
  back->theme = Look::theme();
  auto* slider = back->add<Slider>();
  slider->anchors = {0, 0, 0, 0};
  slider->offsets = {40, 40, 240, 64};
  slider->set_value(50);
  auto* on = back->add<Switch>(true);
  on->anchors = {0, 0, 0, 0};
  on->offsets = {40, 100, 74, 120};
  auto* off = back->add<Switch>(false);
  off->anchors = {0, 0, 0, 0};
  off->offsets = {90, 100, 124, 120};
  auto* scroll = back->add<ScrollContainer>();
  scroll->anchors = {0, 0, 0, 0};
  scroll->offsets = {300, 30, 420, 230};
  auto* list = scroll->add<Control>();
  list->custom_min_size = {0, 800};

  ControlTree::layout(&root, {kW, kH});
  Canvas canvas;
  ControlTree::draw(&root, canvas);
  CanvasGl gl;
  ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
  auto px = ctx->read_rgba();
  save(px, "ui_slider_switch_scroll.png");

  auto light = [](std::array<int, 3> c) { return (c[0] + c[1] + c[2]) / 3; };
  int plain = light(at(px, 20, 20));
  // The slider: filled in the light colour left of its grabber, a faint track right of it, the
  // white grabber at the middle.
  Rect2 s = slider->global_rect();
  int mid = static_cast<int>(s.y + s.h / 2);
  EXPECT_NEAR(at(px, static_cast<int>(s.x + 30), mid)[0], 0xf6, 8);
  int track = light(at(px, static_cast<int>(s.x + s.w - 20), mid));
  EXPECT_GT(track, plain + 10);
  EXPECT_LT(track, 120);
  EXPECT_GT(light(at(px, static_cast<int>(s.x + s.w / 2), mid)), 235);
  // The switch that is on: a light track and a dark knob on its right; off: a faint track and a
  // light knob on its left.
  Rect2 a = on->global_rect();
  EXPECT_GT(light(at(px, static_cast<int>(a.x + 6), static_cast<int>(a.y + 10))), 220);
  EXPECT_LT(light(at(px, static_cast<int>(a.x + 24), static_cast<int>(a.y + 10))), 60);
  Rect2 b = off->global_rect();
  EXPECT_GT(light(at(px, static_cast<int>(b.x + 10), static_cast<int>(b.y + 10))), 200);
  int off_track = light(at(px, static_cast<int>(b.x + 28), static_cast<int>(b.y + 10)));
  EXPECT_GT(off_track, plain + 10);
  EXPECT_LT(off_track, 120);
  // The scroll bar's grabber at the top right of the scroll window, nothing below it.
  Rect2 g = scroll->bar->global_rect();
  int gx = static_cast<int>(g.x + g.w / 2);
  EXPECT_GT(light(at(px, gx, static_cast<int>(g.y + 20))), plain + 20);
  EXPECT_LE(std::abs(light(at(px, gx, static_cast<int>(g.y + g.h - 20))) - plain), 2);
  Look::reset();
}

}  // namespace
}  // namespace kiv
