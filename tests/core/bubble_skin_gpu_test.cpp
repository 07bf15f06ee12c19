// Chat bubbles with image skins drawn offscreen through Mesa: a plain bubble, one with a striped
// picture stretched over it and tinted, and one with a framed picture nine-sliced at scale 2 so
// that its frame keeps twice its picture width whatever the bubble's size. The frame goes to
// gpu-shots/bubble_skins.png in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bubbles.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/canvas_layer.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

constexpr int kW = 640, kH = 360;

// 16 × 16: columns alternating white and black, four pixels wide.
std::string stripes() {
  Image img{16, 16, 4, std::vector<std::uint8_t>(16 * 16 * 4, 255)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if ((x / 4) % 2) img.pixels[(y * 16 + x) * 4] = img.pixels[(y * 16 + x) * 4 + 1] = img.pixels[(y * 16 + x) * 4 + 2] = 0;
  auto png = ImageCodec::encode_png(img);
  return {png.begin(), png.end()};
}

// 12 × 12: a red frame three pixels wide around a pale yellow centre.
std::string framed() {
  Image img{12, 12, 4, std::vector<std::uint8_t>(12 * 12 * 4, 255)};
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      std::uint8_t* p = &img.pixels[(y * 12 + x) * 4];
      const bool edge = x < 3 || y < 3 || x >= 9 || y >= 9;
      p[0] = edge ? 220 : 255, p[1] = edge ? 30 : 245, p[2] = edge ? 30 : 190;
    }
  auto png = ImageCodec::encode_png(img);
  return {png.begin(), png.end()};
}

struct Rgb {
  int r, g, b;
};

TEST(BubbleSkinGpu, StretchedAndNineSlicedSkinsDrawOverTheBody) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  double clock = 10;
  Bubbles bubbles;
  bubbles.set_rect(Rect2{0, 0, float(kW), float(kH)});
  bubbles.seams.now = [&] { return clock; };
  bubbles.seams.welcome = [] { return true; };
  bubbles.seams.lens = [] { return std::optional<Camera>(Camera{}); };
  // Three speakers one above the other, 20 units ahead of the camera (which looks down −z).
  bubbles.seams.spot = [](Bubbles::Key k, const json&) -> std::optional<Vec3> {
    return Vec3{0, 11 - 6 * float(k), -20};
  };
  const std::map<std::string, std::string> files{{"4001", stripes()}, {"4002", framed()}};
  bubbles.seams.fetch = [&](const std::string& n, std::function<void(std::string)> done) {
    auto it = files.find(n);
    done(it == files.end() ? std::string() : it->second);
  };
  bubbles.say(1, "Plain bubble");
  bubbles.say(2, "Striped skin", {{"image", {{"id", 4001}, {"ink", {0.4, 0.8, 1.0}}}}, {"px", 22}});
  bubbles.say(3, "Framed skin that is wide", {{"image", {{"id", 4002}, {"slice", {3, 3, 9, 9}}, {"scale", 2}}},
                                             {"ink", {0.1, 0.1, 0.1}}});
  for (int i = 0; i < 10; ++i) {
    clock += 1 / 30.0;
    bubbles.step(1 / 30.0);
  }
  ASSERT_EQ(bubbles.drawn.size(), 3u);

  Canvas canvas;
  CanvasLayer& layer = canvas.layer(0);
  layer.add_rect({0, 0, float(kW), float(kH)}, Color{0.25f, 0.3f, 0.38f, 1});
  bubbles.draw(layer);
  CanvasGl gl;
  ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
  const std::vector<std::uint8_t> px = ctx->read_rgba();
  {
    std::error_code ec;
    std::filesystem::create_directories(test::shots_dir(), ec);
    auto png = ImageCodec::encode_png(Image{kW, kH, 4, px});
    std::ofstream(test::shots_dir() / "bubble_skins.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  auto at = [&](float x, float y) {
    const std::uint8_t* p = &px[(std::size_t(y) * kW + std::size_t(x)) * 4];
    return Rgb{p[0], p[1], p[2]};
  };

  // The plain body is near white.
  const Rect2 plain = bubbles.drawn[0].rect;
  const Rgb p = at(plain.x + 4, plain.y + plain.h / 2);
  EXPECT_GT(p.r, 225);
  EXPECT_GT(p.b, 225);

  // The stripes stretch over the whole bubble: a light (tinted blue) column at the left edge,
  // a dark one a sixteenth of the width further in.
  const Rect2 striped = bubbles.drawn[1].rect;
  const float sy = striped.y + 3;
  const Rgb light = at(striped.x + striped.w * 2 / 16, sy), dark = at(striped.x + striped.w * 6 / 16, sy);
  EXPECT_GT(light.b, 200);
  EXPECT_LT(light.r, 190);  // the tint took red out
  EXPECT_LT(dark.r + dark.g + dark.b, 200);

  // The frame keeps 2 × 3 = 6 px on every side; inside it the pale centre.
  const Rect2 f = bubbles.drawn[2].rect;
  const float my = f.y + f.h / 2;
  for (Rgb edge : {at(f.x + 3, my), at(f.x + f.w - 3, my), at(f.x + f.w / 2, f.y + 2), at(f.x + f.w / 2, f.y + f.h - 3)}) {
    EXPECT_GT(edge.r, 170);
    EXPECT_LT(edge.g, 90);
  }
  const Rgb inside = at(f.x + 9, f.y + 9);
  EXPECT_GT(inside.g, 160);  // pale, past the frame (filtering softens the seam)
  EXPECT_GT(inside.r, 220);
}

}  // namespace
}  // namespace kiv
