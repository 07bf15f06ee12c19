// Rounded CanvasGroups drawn through Mesa: a picture, a text and a turned frame inside a group
// with a UICorner are cut to its rounded rectangle, while the same contents in a group without
// one reach its corners. The shot is written to gpu-shots/ in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "place/gui.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "support/gpu_shots.h"

namespace kiv {
namespace {

using json = nlohmann::json;
constexpr int W = 320, H = 210;

std::filesystem::path shots() {
  std::error_code ec;
  std::filesystem::create_directories(test::shots_dir(), ec);
  return test::shots_dir();
}

std::string red_png() {
  Image img{8, 8, 4, {}};
  for (int i = 0; i < 64; ++i) img.pixels.insert(img.pixels.end(), {255, 0, 0, 255});
  auto bytes = ImageCodec::encode_png(img);
  return std::string(bytes.begin(), bytes.end());
}

// Three cells across, 90 × 90 each: a picture, a text, a turned frame; the top row's groups are
// rounded (radius 30), the bottom row's are not.
json scene(bool rounded_row, int base) {
  json ops = json::array();
  for (int i = 0; i < 3; ++i) {
    int g = base + 10 * i;
    ops.push_back({"new", g, "CanvasGroup", 0, {{"BackgroundTransparency", 1}}});
    if (rounded_row) ops.push_back({"new", g + 1, "UICorner", g, {{"CornerRadius", {"ud", 0, 30}}}});
  }
  ops.push_back(
      {"new", base + 2, "ImageLabel", base, {{"Image", "rbxassetid://555"}, {"BackgroundTransparency", 1}}});
  ops.push_back({"new",
                 base + 12,
                 "TextLabel",
                 base + 10,
                 {{"BackgroundTransparency", 1}, {"TextColor3", {"c3", 1, 1, 1}}}});
  ops.push_back({"new",
                 base + 22,
                 "Frame",
                 base + 20,
                 {{"BackgroundColor3", {"c3", 0, 1, 0}}, {"BorderSizePixel", 0}}});
  return ops;
}

json layout(int base, float y) {
  json l = json::array();
  const float xs[] = {10, 115, 220};
  for (int i = 0; i < 3; ++i) l.push_back({"gui", base + 10 * i, xs[i], y, 90, 90, 0, nullptr, 0});
  l.push_back({"gui", base + 2, xs[0], y, 90, 90, 0, nullptr, 1});
  l.push_back({"gui", base + 12, xs[1], y, 90, 90, 0, nullptr, 1});
  l.push_back({"txt", base + 12, "fonts/sans.ttf", 80, {{-8, 50, 200, "MMM"}}});
  // 130 × 130 turned by 45° about the cell's centre covers the whole cell, corners included.
  l.push_back({"gui", base + 22, xs[2] - 20, y - 20, 130, 130, 45, nullptr, 1});
  return l;
}

TEST(GuiGroupGpu, ARoundedGroupCutsItsPictureTextAndTurnedFrame) {
  auto ctx = GlContext::offscreen(W, H);
  ASSERT_TRUE(ctx) << "no offscreen GL context (Mesa's EGL)";
  ASSERT_TRUE(ctx->make_current());
  Gui g;
  std::map<std::string, std::string> files;
  std::ifstream in(std::string(KIV_FIXTURES) + "/sample/asset/fonts/sans.ttf", std::ios::binary);
  files["fonts/sans.ttf"] = std::string(std::istreambuf_iterator<char>(in), {});
  files["555"] = red_png();
  g.fetch = [&](const std::string& name, std::function<void(std::string)> done) {
    done(files.count(name) ? files[name] : std::string());
  };
  g.take(scene(true, 100));
  g.take(scene(false, 200));
  g.lay(layout(100, 10));
  g.lay(layout(200, 110));
  for (int i = 0; i < 3; ++i) g.update(0);

  Canvas canvas;
  canvas.layer(-1).add_rect({0, 0, W, H}, Color{0.16f, 0.35f, 0.24f});
  g.draw(canvas.layer(0));
  std::vector<std::uint8_t> rgba;
  {
    auto drawer = std::make_unique<CanvasGl>();
    ctx->bind_default_framebuffer();
    ASSERT_TRUE(drawer->draw(canvas, W, H, 1));
    ctx->present();
    rgba = ctx->read_rgba();
  }
  auto png = ImageCodec::encode_png(Image{W, H, 4, rgba});
  std::ofstream(shots() / "GuiGroupGpu_rounded.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  auto px = [&](int x, int y) {
    const std::uint8_t* p = &rgba[(std::size_t(y) * W + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto is = [&](int x, int y, std::array<int, 3> want) {
    auto got = px(x, y);
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 12) return false;
    return true;
  };
  const std::array<int, 3> back{41, 89, 61}, red{255, 0, 0}, green{0, 255, 0};
  // Pixels in a cell's top-left 6 × 6 (wholly outside a 30 rounding) that are not background.
  auto corner_ink = [&](int x0, int y0) {
    int n = 0;
    for (int y = y0; y < y0 + 6; ++y)
      for (int x = x0; x < x0 + 6; ++x) n += !is(x, y, back);
    return n;
  };
  // The picture.
  EXPECT_TRUE(is(55, 55, red));
  EXPECT_EQ(corner_ink(10, 10), 0);
  EXPECT_EQ(corner_ink(10, 110), 36);
  // The text: its first stem reaches over the cell's corner only where nothing cuts it.
  EXPECT_EQ(corner_ink(115, 10), 0);
  EXPECT_GT(corner_ink(115, 110), 6);
  int text_ink = 0;
  for (int y = 10; y < 100; ++y)
    for (int x = 115; x < 205; ++x) text_ink += !is(x, y, back);
  EXPECT_GT(text_ink, 500);
  // The turned frame.
  EXPECT_TRUE(is(265, 55, green));
  EXPECT_EQ(corner_ink(220, 10), 0);
  EXPECT_EQ(corner_ink(220, 110), 36);
  EXPECT_TRUE(is(303, 97, back));   // the bottom-right corner is cut as well
  EXPECT_TRUE(is(265, 11, green));  // the straight edges are not
}

}  // namespace
}  // namespace kiv
