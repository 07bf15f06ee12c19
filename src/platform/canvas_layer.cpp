/*
 * Records drawing calls as a list of CanvasItem values for a renderer to read later; nothing is
 * drawn here. Clips, transform and modulate colour are current state that add_shape copies into
 * each new item, so they must be set before the item is added and later changes leave earlier
 * items alone. Shaders, parameters and shader textures work the other way: they are attached
 * afterwards, through the index that the add call returned.
 */
#include "platform/canvas_layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kiv {

void CanvasLayer::clear() {
  items_.clear();
  clips_.clear();
  round_clip_.reset();
  transform_ = Transform2D{};
  modulate_ = Color{1, 1, 1, 1};
}

// Each entry is already cut by the one below it, so the top of the stack alone is the full clip.
// The rectangle is transformed once, here; changing the transform later does not move it. An empty
// result is still pushed, at zero size, so that it hides items and keeps pushes and pops paired.
void CanvasLayer::push_clip(const Rect2& rect) {
  Rect2 r = transform_.xform_bounds(rect);
  if (!clips_.empty()) r = clips_.back().intersection(r);
  if (!r.has_area()) r = Rect2{r.x, r.y, 0, 0};
  clips_.push_back(r);
}

void CanvasLayer::set_round_clip(const Rect2& rect, float radius) {
  Rect2 r = transform_.xform_bounds(rect);
  // The radius grows with the transform's mean scale (the bounds of a turned rectangle are
  // rounded as much as the rectangle would be).
  Vec2 ex = transform_.basis_xform({1, 0}), ey = transform_.basis_xform({0, 1});
  // Square root of the area scale: stretching by 2 across and 8 down gives sqrt(16) = 4, so a
  // radius of 3 becomes 12.
  float k = std::sqrt(std::abs(ex.x * ey.y - ex.y * ey.x));
  float rad = std::isfinite(radius) ? std::max(radius, 0.0f) * (std::isfinite(k) ? k : 1) : 0;
  if (!r.has_area()) r = Rect2{r.x, r.y, 0, 0};
  round_clip_ = RoundClip{r, rad};
}

void CanvasLayer::pop_clip() {
  if (!clips_.empty()) clips_.pop_back();
}

std::optional<Rect2> CanvasLayer::clip() const {
  if (clips_.empty()) return std::nullopt;
  return clips_.back();
}

template <class Shape>
size_t CanvasLayer::add_shape(Shape shape) {
  CanvasItem item;
  item.shape = std::move(shape);
  item.transform = transform_;
  item.modulate = modulate_;
  item.clip = clip();
  item.round_clip = round_clip_;
  items_.push_back(std::move(item));
  // The index is a position in the list, so clear() makes earlier ones stale and numbering
  // restarts at 0.
  return items_.size() - 1;
}

size_t CanvasLayer::add_rect(const Rect2& rect, Color color) {
  return add_shape(CanvasItem::Rect{rect, color});
}

size_t CanvasLayer::add_box(const Rect2& rect, const StyleBox& style) {
  return add_shape(CanvasItem::Box{rect, style});
}

size_t CanvasLayer::add_nine_slice(const CanvasItem::NineSlice& slice) { return add_shape(slice); }

size_t CanvasLayer::add_polygon(std::vector<Vec2> points, Color color) {
  return add_shape(CanvasItem::Polygon{std::move(points), color});
}

size_t CanvasLayer::add_circle(Vec2 center, float radius, Color color) {
  return add_arc(center, radius, 0, 0, 2 * 3.14159265358979f, color);
}

size_t CanvasLayer::add_arc(Vec2 center, float radius, float width, float from, float to, Color color) {
  return add_shape(CanvasItem::Arc{center, radius, width, from, to, color});
}

size_t CanvasLayer::add_texture(const Rect2& rect, std::shared_ptr<const Image> texture, const Rect2& source,
                                Color modulate, bool nearest) {
  return add_shape(CanvasItem::TexturedQuad{rect, std::move(texture), source, modulate, nearest});
}

size_t CanvasLayer::add_text(Vec2 top_left, const TextLayout& layout, const TextPaint& paint) {
  CanvasItem::Text text;
  text.font = layout.font();
  text.origin = top_left;
  text.paint = paint;
  for (const TextLayout::Line& line : layout.lines()) {
    float x = line.x;
    for (const ShapedGlyph& g : line.run.glyphs) {
      // The glyph's offset shifts only its own pen position; x moves on by the advance alone.
      text.glyphs.push_back({g.id, g.face, Vec2{x, line.baseline} + g.offset});
      x += g.advance;
    }
  }
  return add_shape(std::move(text));
}

size_t CanvasLayer::add_screen_copy(const Rect2& rect) { return add_shape(CanvasItem::ScreenCopy{rect}); }

void CanvasLayer::set_shader(size_t index, std::shared_ptr<const CanvasShader> shader) {
  if (CanvasItem* it = item(index)) it->shader = std::move(shader);
}

void CanvasLayer::set_param(size_t index, const std::string& name, CanvasParam value) {
  if (CanvasItem* it = item(index)) it->params[name] = value;
}

void CanvasLayer::set_shader_texture(size_t index, std::shared_ptr<const Image> texture) {
  if (CanvasItem* it = item(index)) it->shader_texture = std::move(texture);
}

}  // namespace kiv
