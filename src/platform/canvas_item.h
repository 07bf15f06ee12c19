#pragma once
// One drawing item of a canvas layer, as plain data: its shape and the drawing state it was
// added under (transform, modulate colour, clip). Coordinates are logical pixels; colours are
// sRGB with straight alpha. Textures are shared CPU images (1 to 4 channels, sRGB) that the GL
// drawer uploads once and keeps while the image lives.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/canvas_shader.h"
#include "platform/color.h"
#include "platform/font.h"
#include "platform/image.h"
#include "platform/rect2.h"
#include "platform/style_box.h"
#include "platform/transform2d.h"
#include "platform/vec2.h"

namespace kiv {

// How text is painted: under the glyphs an optional outline, under that an optional shadow
// (itself outlined by shadow_outline when that is above 0).
struct TextPaint {
  Color color{1, 1, 1, 1};
  float outline = 0;  // pixels beyond the glyph's edge
  Color outline_color{0, 0, 0, 0};
  Color shadow_color{0, 0, 0, 0};
  Vec2 shadow_offset;
  float shadow_outline = 0;
  bool operator==(const TextPaint&) const = default;
};

using CanvasParam = std::variant<float, Vec2, Color>;

// A rounded rectangle that cuts everything an item draws (its fill, border, picture, glyphs or
// own shader alike), with a soft one-pixel edge. In the layer's coordinates, like a clip.
struct RoundClip {
  Rect2 rect;
  float radius = 0;  // taken as at most half the shorter side
  bool operator==(const RoundClip&) const = default;
};

struct CanvasItem {
  struct Rect {
    Rect2 rect;
    Color color;
    bool operator==(const Rect&) const = default;
  };
  struct Box {
    Rect2 rect;
    StyleBox style;
    bool operator==(const Box&) const = default;
  };
  // A texture cut into nine: corners drawn at their own size, edges stretched along the edge,
  // the centre stretched both ways (or left out).
  struct NineSlice {
    Rect2 rect;
    std::shared_ptr<const Image> texture;
    Rect2 source;             // texels; no area means the whole texture
    StyleBox::Sides margins;  // texels of the source, drawn as as many logical pixels
    bool draw_center = true;
    Color modulate{1, 1, 1, 1};
    bool operator==(const NineSlice&) const = default;
  };
  // A simple polygon (convex or not), filled, with antialiased edges.
  struct Polygon {
    std::vector<Vec2> points;
    Color color;
    bool operator==(const Polygon&) const = default;
  };
  // A disc (width 0) or a ring width wide inside radius, limited to the angles from → to
  // (radians, clockwise from +x on screen; a span of 2π or more is the whole circle).
  struct Arc {
    Vec2 center;
    float radius = 0;
    float width = 0;
    float from = 0;
    float to = 0;
    Color color;
    bool operator==(const Arc&) const = default;
  };
  struct TexturedQuad {
    Rect2 rect;
    std::shared_ptr<const Image> texture;
    Rect2 source;  // texels; no area means the whole texture
    Color modulate{1, 1, 1, 1};
    bool nearest = false;  // sampled by the nearest texel (hard pixels) instead of blended
    bool operator==(const TexturedQuad&) const = default;
  };
  struct Glyph {
    uint32_t id = 0;
    uint16_t face = 0;
    Vec2 pen;  // on the baseline, relative to the item's origin
    bool operator==(const Glyph&) const = default;
  };
  struct Text {
    std::shared_ptr<Font> font;
    Vec2 origin;
    std::vector<Glyph> glyphs;
    TextPaint paint;
    // Set: each glyph's framebuffer position is moved by this many pixels and then cut down to
    // whole pixels, also under a scale (not under a rotation), so that glyphs of text whose layout
    // lands between pixels still sit on the pixel grid they were rasterised for.
    std::optional<Vec2> nudge;
    // Above 1 (or below): the glyphs are rasterised at the font's size × this factor (times the
    // canvas's pixel scale) and drawn at 1 / this factor of that size. Text drawn under a
    // transform that shrinks or grows it then comes from bitmaps made at the size it shows at,
    // not from the font's bitmaps stretched. The oversampled size is taken in steps of 1/64
    // pixel; 1 is plain.
    float oversampling = 1;
    bool operator==(const Text&) const = default;
  };
  // Copies this region of what has been drawn so far into the screen texture that later
  // items' shaders read.
  struct ScreenCopy {
    Rect2 rect;
    bool operator==(const ScreenCopy&) const = default;
  };

  std::variant<Rect, Box, NineSlice, Polygon, Arc, TexturedQuad, Text, ScreenCopy> shape;
  Transform2D transform;
  Color modulate{1, 1, 1, 1};
  // In the layer's coordinates (after transforms); none means unclipped. A clip without area
  // hides the item.
  std::optional<Rect2> clip;
  // Cuts the item to a rounded rectangle as well (within the clip, whatever its shape or
  // transform); none means no such cut.
  std::optional<RoundClip> round_clip;
  // Replaces the built-in drawing of a rectangle (other shapes ignore it).
  std::shared_ptr<const CanvasShader> shader;
  std::map<std::string, CanvasParam> params;
  // Parameters shared by many items and kept between frames (set after `params`, so they win).
  std::shared_ptr<const std::map<std::string, CanvasParam>> shared_params;
  // The texture an own shader reads as its first sampler (texture unit 0).
  std::shared_ptr<const Image> shader_texture;

  // The same drawing: shapes, state and parameters alike; textures, fonts, shaders and shared
  // parameters are the same objects (a picture is never changed in place once drawn).
  bool operator==(const CanvasItem&) const = default;
};

}  // namespace kiv
