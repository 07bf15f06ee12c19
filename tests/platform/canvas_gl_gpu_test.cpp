// The canvas drawn offscreen through Mesa, read back pixel by pixel. Every frame starts from a
// known background colour that no item uses, so a black or empty frame fails every check.
// Each frame is also written to gpu-shots/ in the build folder, to be looked at.
#include "platform/canvas_gl.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gl_context.h"

namespace kiv {
namespace {

constexpr int kW = 320;
constexpr int kH = 200;
constexpr Color kBackground = Color::rgba8(40, 90, 60);  // a dull green no item draws

using Pixel = std::array<int, 4>;

std::filesystem::path shots_dir() {
  if (const char* env = std::getenv("KIV_GPU_SHOTS")) return env;
  // The test binary lives somewhere under the build folder, which holds CMakeCache.txt.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (auto d = dir; !d.empty() && d != d.root_path(); d = d.parent_path()) {
    if (std::filesystem::exists(d / "CMakeCache.txt")) return d / "gpu-shots";
  }
  return dir / "gpu-shots";
}

struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;

  Pixel at(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  static int distance(const Pixel& a, const Pixel& b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
  }
  bool near(int x, int y, Color c, int tolerance = 6) const {
    Pixel want{int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)), 255};
    return distance(at(x, y), want) <= tolerance;
  }
  void save(const std::string& name) const {
    std::filesystem::path dir = shots_dir();
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> png = ImageCodec::encode_png(Image{w, h, 4, rgba});
    std::ofstream(dir / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
};

std::string describe(const Pixel& p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
         std::to_string(p[3]) + ")";
}

#define EXPECT_PIXEL(frame, x, y, colour)       \
  EXPECT_TRUE((frame).near((x), (y), (colour))) \
      << "at " << (x) << ", " << (y) << ": " << describe((frame).at((x), (y)))

class CanvasGpu : public testing::Test {
 protected:
  void SetUp() override {
    context_ = GlContext::offscreen(kW, kH);
    ASSERT_TRUE(context_) << "no offscreen GL context (Mesa's EGL)";
    ASSERT_TRUE(context_->make_current());
    drawer_ = std::make_unique<CanvasGl>();
  }
  void TearDown() override {
    drawer_.reset();  // GL objects go while the context is current
    context_.reset();
  }

  // Draws the canvas over the background at `scale`, on a framebuffer scale times the logical
  // size, and names the shot after the test.
  Frame render(Canvas& canvas, const std::string& shot, float scale = 1) {
    int w = static_cast<int>(kW * scale), h = static_cast<int>(kH * scale);
    if (context_->width() != w || context_->height() != h) context_->resize(w, h);
    context_->bind_default_framebuffer();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    CanvasLayer& back = canvas.layer(-1000);
    back.clear();
    back.add_rect({0, 0, kW, kH}, kBackground);
    EXPECT_TRUE(drawer_->draw(canvas, w, h, scale));
    context_->present();
    Frame f{w, h, context_->read_rgba()};
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    f.save(std::string(info->name()) + (shot.empty() ? "" : "_" + shot));
    return f;
  }

  // Pixels that differ from the background by more than tolerance.
  static bool inked(const Frame& f, int x, int y, int tolerance) {
    return !f.near(x, y, kBackground, tolerance);
  }

  std::unique_ptr<GlContext> context_;
  std::unique_ptr<CanvasGl> drawer_;
};

TEST_F(CanvasGpu, TextInkLiesInsideTheMeasuredBox) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    auto font = Font::interface({22, 450});
    ASSERT_TRUE(font);
    TextLayout one = TextLayout::make(font, "Hello, kiv 0123");
    TextLayout wrapped =
        TextLayout::make(font, "wrapped text on three short lines", TextLayout::Options{120, true});
    ASSERT_GE(wrapped.lines().size(), 3u);
    Vec2 at1{20, 16}, at2{40, 60};
    Canvas canvas;
    TextPaint white, yellow;
    yellow.color = Color{1, 0.9f, 0.2f};
    canvas.layer(1).add_text(at1, one, white);
    canvas.layer(1).add_text(at2, wrapped, yellow);
    Frame f = render(canvas, scale == 1 ? "1x" : "2x", scale);

    auto in_box = [&](int x, int y, Vec2 at, const TextLayout& l) {
      // One pixel of slack for antialiasing at the box's edge.
      float lx = x / scale, ly = y / scale;
      return lx >= at.x - 1 && ly >= at.y - 1 && lx < at.x + l.size().x + 1 && ly < at.y + l.size().y + 1;
    };
    int inside1 = 0, inside2 = 0, outside = 0;
    std::vector<int> per_line(wrapped.lines().size(), 0);
    for (int y = 0; y < f.h; ++y) {
      for (int x = 0; x < f.w; ++x) {
        bool ink = inked(f, x, y, 12);
        if (!ink) continue;
        if (in_box(x, y, at1, one)) {
          ++inside1;
        } else if (in_box(x, y, at2, wrapped)) {
          ++inside2;
          int line = static_cast<int>((y / scale - at2.y) / font->line_height());
          if (line >= 0 && line < static_cast<int>(per_line.size())) ++per_line[line];
        } else {
          ++outside;
        }
      }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside1, 300 * scale * scale);
    EXPECT_GT(inside2, 300 * scale * scale);
    for (int n : per_line) EXPECT_GT(n, 60 * scale * scale);
    // Ink reaches across the measured width: the last glyph is where the measure said.
    bool right_end = false;
    for (int y = 0; y < f.h && !right_end; ++y) {
      for (float lx = at1.x + one.size().x - 8; lx < at1.x + one.size().x; lx += 1 / scale) {
        right_end = right_end || inked(f, static_cast<int>(lx * scale), y, 12);
      }
    }
    EXPECT_TRUE(right_end);
    EXPECT_GT(drawer_->stats().glyphs, 20);
  }
}

// Nudged text lands on whole pixels even under a scale: the same letter laid out at different
// fractions of a pixel comes out pixel for pixel the same, moved by whole pixels, and the cut
// is taken after the nudge (60.6 goes to 60, where rounding would give 61).
TEST_F(CanvasGpu, NudgedGlyphsSitOnWholePixelsUnderAScale) {
  auto font = Font::interface({20, 450});
  ASSERT_TRUE(font);
  TextLayout h = TextLayout::make(font, "H");
  struct Case {
    Vec2 at;
    int shift;  // whole pixels right of the first
  } cases[] = {{{20.0f, 50.0f}, 0}, {{60.6f, 50.3f}, 40}, {{100.7f, 50.35f}, 80}, {{140.8f, 50.0f}, 121}};
  Canvas canvas;
  for (const Case& c : cases) {
    canvas.layer(1).set_transform(Transform2D::translation(c.at) * Transform2D::scaling({1.3f, 1.3f}));
    std::size_t i = canvas.layer(1).add_text({}, h, TextPaint{});
    auto* run = std::get_if<CanvasItem::Text>(&canvas.layer(1).item(i)->shape);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->glyphs.size(), 1u);
    run->origin = Vec2{} - run->glyphs[0].pen;  // the glyph's pen lands on `at` exactly
    run->nudge = Vec2{0.25f, 0.6f};
  }
  Frame f = render(canvas, "nudged_glyphs");
  int ink = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    int differ = 0;
    for (int y = 20; y < 100; ++y)
      for (int x = 16; x < 50; ++x) {
        Pixel want = f.at(x, y), got = f.at(x + c.shift, y);
        if (c.shift == 0) ink += inked(f, x, y, 12);
        if (Frame::distance(want, got) > 2) ++differ;
      }
    EXPECT_EQ(differ, 0);
  }
  EXPECT_GT(ink, 40);
}

// A run of a 40-pixel font drawn at 0.325 of its size with that oversampling comes from bitmaps
// made at 13 pixels: it matches the 13-pixel font drawn plainly, where the same run without
// oversampling (its 40-pixel bitmaps shrunk) does not.
TEST_F(CanvasGpu, OversampledGlyphsAreRasterisedAtTheSizeTheyShow) {
  auto big = Font::interface({40, 450});
  auto small = Font::interface({13, 450});
  ASSERT_TRUE(big && small);
  Canvas canvas;
  auto letter = [&](const std::shared_ptr<Font>& font, Vec2 at, float k, float over) {
    canvas.layer(1).set_transform(Transform2D::translation(at) * Transform2D::scaling({k, k}));
    TextLayout one = TextLayout::make(font, "g");
    std::size_t i = canvas.layer(1).add_text({}, one, TextPaint{});
    auto* run = std::get_if<CanvasItem::Text>(&canvas.layer(1).item(i)->shape);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->glyphs.size(), 1u);
    run->origin = Vec2{} - run->glyphs[0].pen;
    run->nudge = Vec2{0.25f, 0.6f};
    run->oversampling = over;
  };
  letter(small, {20, 60}, 1, 1);
  letter(big, {60, 60}, 0.325f, 0.325f);
  letter(big, {100, 60}, 0.325f, 1);
  Frame f = render(canvas, "oversampled");
  auto differ = [&](int shift) {
    int n = 0;
    for (int y = 30; y < 90; ++y)
      for (int x = 10; x < 45; ++x)
        if (Frame::distance(f.at(x, y), f.at(x + shift, y)) > 16) ++n;
    return n;
  };
  int ink = 0;
  for (int y = 30; y < 90; ++y)
    for (int x = 10; x < 45; ++x) ink += inked(f, x, y, 12);
  EXPECT_GT(ink, 20);
  EXPECT_LE(differ(40), 2) << "oversampled: the 13-pixel bitmaps";
  EXPECT_GT(differ(80), 6) << "shrunk 40-pixel bitmaps look otherwise";
}

TEST_F(CanvasGpu, TextOutlineAndShadowDrawUnderTheGlyphs) {
  auto font = Font::interface({40, 700});
  TextLayout layout = TextLayout::make(font, "IO");
  TextPaint paint;
  paint.color = {1, 1, 1};
  paint.outline = 3;
  paint.outline_color = {0, 0, 0};
  paint.shadow_color = {1, 0, 0};
  paint.shadow_offset = {6, 6};
  Canvas canvas;
  canvas.layer(0).add_text({30, 30}, layout, paint);
  Frame f = render(canvas, "");
  // The "I" stem: white at its middle; black just left of it (the outline); red below and to
  // the right beyond the outline (the shadow).
  const ShapedGlyph& stem = layout.lines()[0].run.glyphs[0];
  auto bitmap = font->rasterize(0, stem.id);
  ASSERT_TRUE(bitmap);
  int cx = 30 + bitmap->left + bitmap->width / 2;
  int cy = static_cast<int>(30 + layout.lines()[0].baseline - bitmap->height / 2);
  EXPECT_PIXEL(f, cx, cy, (Color{1, 1, 1}));
  int left = 30 + bitmap->left;
  EXPECT_PIXEL(f, left - 2, cy, (Color{0, 0, 0}));
  int bottom = static_cast<int>(30 + layout.lines()[0].baseline);
  EXPECT_PIXEL(f, cx + 6, bottom + 5, (Color{1, 0, 0}));
  EXPECT_PIXEL(f, cx, bottom + 12, kBackground);
}

TEST_F(CanvasGpu, StyleBoxCornersBorderAndFill) {
  StyleBox box;
  box.fill = Color{0.2f, 0.3f, 0.9f};
  box.border = StyleBox::Sides::all(4);
  box.border_color = Color{0.9f, 0.1f, 0.1f};
  box.radius = StyleBox::Corners::all(16);
  box.shadow_color = Color{0, 0, 0, 0.8f};
  box.shadow_size = 8;
  box.shadow_offset = {0, 4};
  Canvas canvas;
  canvas.layer(0).add_box({40, 40, 160, 100}, box);
  // A focus ring: no fill, a border, grown outward.
  StyleBox ring;
  ring.border = StyleBox::Sides::all(2);
  ring.border_color = Color{1, 1, 1, 0.95f};
  ring.radius = StyleBox::Corners::all(10);
  ring.expand = StyleBox::Sides::all(3);
  canvas.layer(0).add_box({240, 60, 50, 30}, ring);
  Frame f = render(canvas, "");

  // The very corner of the rounded box shows what is under it.
  EXPECT_PIXEL(f, 40, 40, kBackground);
  EXPECT_PIXEL(f, 42, 42, kBackground);
  // Border colour along each edge, fill inside.
  EXPECT_PIXEL(f, 120, 41, box.border_color);
  EXPECT_PIXEL(f, 41, 90, box.border_color);
  EXPECT_PIXEL(f, 198, 90, box.border_color);
  EXPECT_PIXEL(f, 120, 138, box.border_color);
  EXPECT_PIXEL(f, 120, 90, box.fill);
  EXPECT_PIXEL(f, 46, 90, box.fill);
  // Inside the corner's curve, past the border, the fill.
  EXPECT_PIXEL(f, 52, 52, box.fill);
  // On the diagonal the border follows the curve: 16 − 16/√2 ≈ 4.7 px in from the corner.
  EXPECT_PIXEL(f, 46, 46, box.border_color);
  // The shadow darkens below the box and fades out beyond its size.
  Pixel under = f.at(120, 143);
  EXPECT_LT(under[1], f.at(120, 170)[1] - 10) << describe(under);
  EXPECT_PIXEL(f, 120, 170, kBackground);
  EXPECT_PIXEL(f, 120, 20, kBackground);

  // The ring: its border 3 px outside the control, nothing drawn inside.
  EXPECT_TRUE(f.near(265, 58, ring.border_color, 12)) << describe(f.at(265, 58));
  EXPECT_PIXEL(f, 265, 75, kBackground);
  EXPECT_PIXEL(f, 265, 54, kBackground);
}

TEST_F(CanvasGpu, NineSliceKeepsCornersAndStretchesTheRest) {
  // 12 × 12: 4-pixel corners, each its own colour, edges grey, centre blue.
  auto texture = std::make_shared<Image>(Image{12, 12, 4, std::vector<uint8_t>(12 * 12 * 4)});
  auto paint = [&](int x, int y, Color c) {
    uint8_t* p = &texture->pixels[(static_cast<size_t>(y) * 12 + x) * 4];
    p[0] = uint8_t(c.r * 255), p[1] = uint8_t(c.g * 255), p[2] = uint8_t(c.b * 255), p[3] = 255;
  };
  const Color tl{1, 0, 0}, tr{1, 1, 0}, bl{1, 0, 1}, br{0, 1, 1}, edge{0.5f, 0.5f, 0.5f}, centre{0, 0, 1};
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      bool l = x < 4, r = x >= 8, t = y < 4, b = y >= 8;
      paint(x, y, l && t ? tl : r && t ? tr : l && b ? bl : r && b ? br : (l || r || t || b) ? edge : centre);
    }
  }
  CanvasItem::NineSlice slice;
  slice.rect = {20, 20, 120, 80};
  slice.texture = texture;
  slice.margins = StyleBox::Sides::all(4);
  Canvas canvas;
  canvas.layer(0).add_nine_slice(slice);
  slice.rect = {180, 20, 120, 80};
  slice.draw_center = false;
  canvas.layer(0).add_nine_slice(slice);
  Frame f = render(canvas, "");

  // Corners stay 4 px and the right way up.
  EXPECT_PIXEL(f, 21, 21, tl);
  EXPECT_PIXEL(f, 138, 21, tr);
  EXPECT_PIXEL(f, 21, 98, bl);
  EXPECT_PIXEL(f, 138, 98, br);
  EXPECT_PIXEL(f, 80, 21, edge);
  EXPECT_PIXEL(f, 21, 60, edge);
  EXPECT_PIXEL(f, 80, 60, centre);
  EXPECT_PIXEL(f, 45, 60, centre);  // stretched (filtering blends the texel seams)
  EXPECT_PIXEL(f, 181, 21, tl);
  EXPECT_PIXEL(f, 240, 60, kBackground);
  EXPECT_PIXEL(f, 240, 21, edge);
}

TEST_F(CanvasGpu, LayersDrawInOrderAndClipsCut) {
  Canvas canvas;
  const Color red{1, 0, 0}, blue{0, 0, 1}, white{1, 1, 1};
  // Made first but ordered above.
  canvas.layer(5).add_rect({20, 20, 100, 100}, red);
  canvas.layer(-1).add_rect({60, 60, 100, 100}, blue);
  CanvasLayer& clipped = canvas.layer(2);
  clipped.push_clip({180, 20, 100, 100});
  clipped.push_clip({200, 40, 200, 40});
  clipped.add_rect({0, 0, kW, kH}, white);
  clipped.pop_clip();
  clipped.add_rect({180, 150, 20, 20}, white);  // only the outer clip applies
  clipped.pop_clip();
  CanvasLayer& hidden = canvas.layer(7);
  hidden.add_rect({0, 0, kW, kH}, red);
  hidden.set_visible(false);
  Frame f = render(canvas, "");

  EXPECT_PIXEL(f, 100, 100, red);  // overlap: the higher layer wins
  EXPECT_PIXEL(f, 140, 140, blue);
  EXPECT_PIXEL(f, 10, 10, kBackground);
  EXPECT_PIXEL(f, 250, 60, white);  // inside both clips
  EXPECT_PIXEL(f, 190, 60, kBackground);
  EXPECT_PIXEL(f, 250, 30, kBackground);
  EXPECT_PIXEL(f, 250, 90, kBackground);
  EXPECT_PIXEL(f, 285, 60, kBackground);
  EXPECT_PIXEL(f, 190, 160, kBackground);  // outside the outer clip
  EXPECT_EQ(drawer_->stats().screen_copies, 0);
}

TEST_F(CanvasGpu, PolygonsCirclesAndArcs) {
  const Color yellow{1, 0.85f, 0}, cyan{0, 0.8f, 1}, white{1, 1, 1};
  Canvas canvas;
  CanvasLayer& layer = canvas.layer(0);
  // An L: concave, so a fan from its first point would fill the notch.
  layer.add_polygon({{20, 20}, {60, 20}, {60, 120}, {120, 120}, {120, 160}, {20, 160}}, yellow);
  layer.add_circle({190, 60}, 30, cyan);
  // The quarter from +x clockwise to +y: the lower right on screen, a ring 8 wide.
  layer.add_arc({260, 140}, 40, 8, 0, 3.14159265f / 2, white);
  // A rotated, scaled square through the layer's transform.
  layer.set_transform(Transform2D::translation({190, 150}) * Transform2D::rotation(0.785398f) *
                      Transform2D::scaling({2, 2}));
  layer.add_rect({-8, -8, 16, 16}, cyan);
  Frame f = render(canvas, "");

  EXPECT_PIXEL(f, 40, 60, yellow);
  EXPECT_PIXEL(f, 100, 140, yellow);
  EXPECT_PIXEL(f, 100, 80, kBackground);  // the notch
  EXPECT_PIXEL(f, 190, 60, cyan);
  EXPECT_PIXEL(f, 215, 60, cyan);
  EXPECT_PIXEL(f, 190, 94, kBackground);
  EXPECT_PIXEL(f, 190, 60 - 32, kBackground);
  // Edges are antialiased: a pixel cut by the circle's rim is a blend.
  bool blended = false;
  for (int i = 18; i < 24; ++i)
    blended = blended || (!f.near(190 + i, 60 + i, cyan) && !f.near(190 + i, 60 + i, kBackground));
  EXPECT_TRUE(blended);
  float d = 36 / std::sqrt(2.0f);
  EXPECT_PIXEL(f, int(260 + d), int(140 + d), white);        // in the quarter, on the ring
  EXPECT_PIXEL(f, 260, 140, kBackground);                    // the ring's hole
  EXPECT_PIXEL(f, int(260 + d), int(140 - d), kBackground);  // the upper right: outside the span
  EXPECT_PIXEL(f, int(260 - d), int(140 + d), kBackground);
  // The square turned 45° and doubled: its corners now point up, down, left and right.
  EXPECT_PIXEL(f, 190, 150 - 20, cyan);
  EXPECT_PIXEL(f, 190 + 14, 150 - 14, kBackground);
}

TEST_F(CanvasGpu, BlendingHappensInLinearLight) {
  Canvas canvas;
  canvas.layer(0).add_rect({0, 0, 100, 100}, Color{0, 0, 0});
  canvas.layer(0).add_rect({0, 0, 100, 100}, Color{1, 1, 1, 0.5f});
  Frame f = render(canvas, "");
  // Half white over black is half the light: linear 0.5, sRGB 188 (not 128).
  EXPECT_NEAR(f.at(50, 50)[0], 188, 2);
}

TEST_F(CanvasGpu, TexturesUploadTheRightWayUpAndModulate) {
  auto image = std::make_shared<Image>(Image{2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}});
  Canvas canvas;
  canvas.layer(0).add_texture({20, 20, 80, 80}, image);
  canvas.layer(0).add_texture({120, 20, 80, 80}, image, Rect2{1, 1, 1, 1}, Color{1, 0.5f, 0});
  // Greyscale with alpha: 1 and 2 channels expand to RGBA.
  auto grey = std::make_shared<Image>(Image{1, 1, 2, {255, 255}});
  canvas.layer(0).add_texture({220, 20, 40, 40}, grey);
  // A broken image is skipped, not drawn and not a crash.
  auto broken = std::make_shared<Image>(Image{4, 4, 4, {1, 2, 3}});
  canvas.layer(0).add_texture({220, 100, 40, 40}, broken);
  Frame f = render(canvas, "");
  EXPECT_PIXEL(f, 25, 25, (Color{1, 0, 0}));
  EXPECT_PIXEL(f, 95, 25, (Color{0, 1, 0}));
  EXPECT_PIXEL(f, 25, 95, (Color{0, 0, 1}));
  EXPECT_PIXEL(f, 95, 95, (Color{1, 1, 1}));
  EXPECT_PIXEL(f, 160, 60, (Color{1, 0.5f, 0}));
  EXPECT_PIXEL(f, 240, 40, (Color{1, 1, 1}));
  EXPECT_PIXEL(f, 240, 120, kBackground);
}

TEST_F(CanvasGpu, NearestTexturesKeepHardPixelsWhenEnlarged) {
  // Two texels, black and white, each drawn 40 wide: blended, the middle is a ramp; by the
  // nearest texel it is a hard edge. The same image drawn both ways keeps two GPU copies.
  auto image = std::make_shared<Image>(Image{2, 1, 3, {0, 0, 0, 255, 255, 255}});
  Canvas canvas;
  canvas.layer(0).add_texture({20, 20, 80, 40}, image);
  canvas.layer(0).add_texture({20, 100, 80, 40}, image, {}, {1, 1, 1, 1}, true);
  Frame f = render(canvas, "nearest");
  // Blended: 4 pixels left and right of the middle are neither black nor white.
  EXPECT_GT(f.at(56, 40)[0], 20);
  EXPECT_LT(f.at(63, 40)[0], 235);
  // Nearest: black up to the middle, white from it.
  for (int x : {22, 40, 56, 59}) EXPECT_PIXEL(f, x, 120, (Color{0, 0, 0}));
  for (int x : {61, 64, 80, 97}) EXPECT_PIXEL(f, x, 120, (Color{1, 1, 1}));
}

TEST_F(CanvasGpu, ItemShadersReadTheirParametersAndTheScreenCopy) {
  auto tinted = std::make_shared<CanvasShader>(CanvasShader{R"(
    uniform vec4 tint;
    uniform float strength;
    vec4 shade() { return vec4(to_linear(tint.rgb) * strength, strength); }
  )"});
  // Swaps red and blue of what lies under it, so the copy must have happened.
  auto swapped = std::make_shared<CanvasShader>(CanvasShader{R"(
    vec4 shade() { return vec4(texture(u_screen, screen_uv()).bgr, 1.0); }
  )"});
  auto broken = std::make_shared<CanvasShader>(CanvasShader{"vec4 shade() { return nonsense; }"});
  Canvas canvas;
  CanvasLayer& layer = canvas.layer(0);
  size_t a = layer.add_rect({20, 20, 60, 60}, Color{1, 1, 1});
  layer.set_shader(a, tinted);
  layer.set_param(a, "tint", Color{1, 0.5f, 0});
  layer.set_param(a, "strength", 1.0f);
  size_t b = layer.add_rect({100, 20, 60, 60}, Color{1, 1, 1});
  layer.set_shader(b, tinted);
  layer.set_param(b, "tint", Color{0, 0.5f, 1});
  layer.set_param(b, "strength", 1.0f);
  layer.add_rect({180, 20, 120, 60}, Color{1, 0, 0});
  layer.add_screen_copy({180, 20, 120, 60});
  size_t c = layer.add_rect({200, 30, 40, 40}, Color{1, 1, 1});
  layer.set_shader(c, swapped);
  size_t d = layer.add_rect({20, 120, 40, 40}, Color{1, 1, 1});
  layer.set_shader(d, broken);
  Frame f = render(canvas, "");
  EXPECT_PIXEL(f, 50, 50, (Color{1, 0.5f, 0}));
  EXPECT_PIXEL(f, 130, 50, (Color{0, 0.5f, 1}));
  EXPECT_PIXEL(f, 220, 50, (Color{0, 0, 1}));
  EXPECT_PIXEL(f, 270, 50, (Color{1, 0, 0}));
  EXPECT_PIXEL(f, 40, 140, kBackground);
  EXPECT_EQ(drawer_->stats().screen_copies, 1);
}

TEST_F(CanvasGpu, AFullAtlasIsStartedAfreshWithinAFrame) {
  // Glyphs rasterised at 600 px and shrunk by the transform: each takes a large block of the
  // atlas, so a frame of 40 different ones fills it and it is cleared halfway through.
  auto font = Font::interface({600, 450});
  std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  auto add_letter = [&](Canvas& canvas, size_t i) {
    CanvasLayer& layer = canvas.layer(0);
    layer.set_transform(Transform2D::translation({float(10 + (i % 10) * 30), float(10 + (i / 10) * 45)}) *
                        Transform2D::scaling({0.05f, 0.05f}));
    layer.add_text({}, TextLayout::make(font, letters.substr(i, 1)), TextPaint{});
  };
  auto ink_in_cell = [&](const Frame& f, size_t i) {
    int n = 0;
    int x0 = static_cast<int>(10 + (i % 10) * 30), y0 = static_cast<int>(10 + (i / 10) * 45);
    for (int y = y0; y < y0 + 45; ++y)
      for (int x = x0; x < x0 + 30; ++x) n += inked(f, x, y, 60);
    return n;
  };
  Canvas all;
  for (size_t i = 0; i < letters.size(); ++i) add_letter(all, i);
  Frame together = render(all, "together");
  EXPECT_LT(drawer_->atlas().glyph_count(), letters.size());  // it was cleared
  for (size_t i = 0; i < letters.size(); ++i) {
    Canvas one;
    add_letter(one, i);
    Frame alone = render(one, i == letters.size() - 1 ? "alone_last" : "alone");
    int expected = ink_in_cell(alone, i);
    EXPECT_GT(expected, 20) << letters[i];
    // The same letter, whether drawn before or after the atlas was cleared.
    EXPECT_NEAR(ink_in_cell(together, i), expected, 2 + expected / 20) << letters[i];
  }
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Seven cells, each cut to a rounded rectangle with radius 20: a plain rectangle, a style box, a
// picture, a nine-slice, glyphs, a turned rectangle and an own shader. Each shape covers its
// cell's corners, so without the cut its corner pixels would show the shape.
TEST_F(CanvasGpu, RoundClipsCutEveryKindOfItem) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    const Color red{1, 0, 0}, white{1, 1, 1};
    auto picture = std::make_shared<Image>(Image{4, 4, 4, std::vector<uint8_t>(4 * 4 * 4, 255)});
    auto shader = std::make_shared<CanvasShader>(CanvasShader{"vec4 shade() { return vec4(1.0, 0.0, 0.0, 1.0); }"});
    auto font = Font::interface({96, 800});
    ASSERT_TRUE(font);
    TextLayout big = TextLayout::make(font, "M");
    Canvas canvas;
    CanvasLayer& layer = canvas.layer(0);
    const Rect2 cells[] = {{10, 10, 60, 60},  {90, 10, 60, 60},  {170, 10, 60, 60}, {250, 10, 60, 60},
                           {10, 100, 60, 60}, {90, 100, 60, 60}, {170, 100, 60, 60}};
    TextPaint paint;
    paint.color = red;
    // The glyph's stem reaches over its cell's top-left corner.
    auto text_at = [&](Vec2 cell) { return cell - Vec2{12, font->ascent() - 0.72f * 96 + 3}; };
    for (int i = 0; i < 7; ++i) {
      const Rect2& c = cells[i];
      layer.set_round_clip(c, 20);
      Rect2 over = c.grown(6);
      switch (i) {
        case 0: layer.add_rect(over, red); break;
        case 1: {
          StyleBox box;
          box.fill = red;
          box.radius = StyleBox::Corners::all(4);
          layer.add_box(over, box);
          break;
        }
        case 2: layer.add_texture(over, picture, {}, red); break;
        case 3: {
          CanvasItem::NineSlice slice;
          slice.rect = over;
          slice.texture = picture;
          slice.margins = StyleBox::Sides::all(1);
          slice.modulate = red;
          layer.add_nine_slice(slice);
          break;
        }
        case 4: layer.add_text(text_at(c.position()), big, paint); break;
        case 5: {
          // Turned by 45° about the cell's centre, through the transform: the cut stays put.
          Vec2 mid = c.position() + c.size() / 2;
          layer.set_transform(Transform2D::translation(mid) * Transform2D::rotation(0.785398f));
          layer.add_rect({-45, -45, 90, 90}, red);
          layer.set_transform({});
          break;
        }
        case 6: layer.set_shader(layer.add_rect(over, white), shader); break;
      }
    }
    layer.clear_round_clip();
    // The same glyph once the cut is cleared: drawn whole, so its corner shows ink.
    const Vec2 whole{250, 100};
    layer.add_text(text_at(whole), big, paint);
    Frame f = render(canvas, scale == 1 ? "1x" : "2x", scale);
    auto px = [&](float v) { return int(v * scale); };
    // Ink in the cell's top-left 5 × 5, which lies wholly outside the rounded corner.
    auto corner_ink = [&](Vec2 at) {
      int n = 0;
      for (int y = px(at.y); y < px(at.y + 5); ++y)
        for (int x = px(at.x); x < px(at.x + 5); ++x) n += inked(f, x, y, 40);
      return n;
    };
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      const Rect2& c = cells[i];
      EXPECT_EQ(corner_ink(c.position()), 0);
      if (i == 4) continue;  // the glyph's shape is its own: its corners are checked above
      EXPECT_PIXEL(f, px(c.x + 30), px(c.y + 30), red);
      EXPECT_PIXEL(f, px(c.x + c.w - 2), px(c.y + c.h - 2), kBackground);
      EXPECT_PIXEL(f, px(c.x + 30), px(c.y + 1), red);          // the straight edge is not cut
      EXPECT_PIXEL(f, px(c.x - 3), px(c.y + 30), kBackground);  // nor is anything beyond it drawn
    }
    EXPECT_GT(corner_ink(whole), 10);
    int text_ink = 0;
    for (int y = px(100); y < px(160); ++y)
      for (int x = px(10); x < px(70); ++x) text_ink += inked(f, x, y, 40);
    EXPECT_GT(text_ink, 100);
  }
}

}  // namespace
}  // namespace kiv
