#pragma once
// One layer of the 2D canvas: an ordered list of drawing items, drawn first to last, and the
// drawing state new items take (transform, modulate colour, nested clip rectangles). Callers
// rebuild a layer each frame (clear, then add) or edit items in place. Main thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas_item.h"
#include "platform/text_layout.h"

namespace kiv {

class CanvasLayer {
 public:
  explicit CanvasLayer(int order) : order_(order) {}

  // Layers are drawn lowest order first.
  int order() const { return order_; }
  bool visible() const { return visible_; }
  void set_visible(bool visible) { visible_ = visible; }

  // Drops every item and resets the drawing state.
  void clear();

  // Drawing state for items added from now on.
  void set_transform(const Transform2D& transform) { transform_ = transform; }
  const Transform2D& transform() const { return transform_; }
  void set_modulate(Color modulate) { modulate_ = modulate; }
  Color modulate() const { return modulate_; }
  // Clips to rect (in the current transform's coordinates), within any clip already pushed.
  void push_clip(const Rect2& rect);
  // Returns to the enclosing clip; does nothing when no clip is pushed.
  void pop_clip();
  // The clip new items get, in layer coordinates.
  std::optional<Rect2> clip() const;
  size_t clip_depth() const { return clips_.size(); }
  // Cuts items added from now on to a rounded rectangle (in the current transform's
  // coordinates: its bounds there, the radius scaled alike), until cleared. Not nested: a new
  // one replaces the last.
  void set_round_clip(const Rect2& rect, float radius);
  void clear_round_clip() { round_clip_.reset(); }
  const std::optional<RoundClip>& round_clip() const { return round_clip_; }

  // Each answers the new item's index.
  size_t add_rect(const Rect2& rect, Color color);
  size_t add_box(const Rect2& rect, const StyleBox& style);
  size_t add_nine_slice(const CanvasItem::NineSlice& slice);
  size_t add_polygon(std::vector<Vec2> points, Color color);
  size_t add_circle(Vec2 center, float radius, Color color);
  size_t add_arc(Vec2 center, float radius, float width, float from, float to, Color color);
  // `nearest`: sampled by the nearest texel, so an enlarged picture keeps hard pixels.
  size_t add_texture(const Rect2& rect, std::shared_ptr<const Image> texture, const Rect2& source = {},
                     Color modulate = {1, 1, 1, 1}, bool nearest = false);
  // Text laid out by TextLayout, its layout box's top-left corner at top_left.
  size_t add_text(Vec2 top_left, const TextLayout& layout, const TextPaint& paint);
  size_t add_screen_copy(const Rect2& rect);

  // Per-item shader and parameters; a rectangle with a shader is drawn by it alone.
  void set_shader(size_t item, std::shared_ptr<const CanvasShader> shader);
  void set_param(size_t item, const std::string& name, CanvasParam value);
  void set_shader_texture(size_t item, std::shared_ptr<const Image> texture);

  const std::vector<CanvasItem>& items() const { return items_; }
  // nullptr past the end.
  CanvasItem* item(size_t index) { return index < items_.size() ? &items_[index] : nullptr; }

 private:
  template <class Shape>
  size_t add_shape(Shape shape);

  int order_;
  bool visible_ = true;
  std::vector<CanvasItem> items_;
  Transform2D transform_;
  Color modulate_{1, 1, 1, 1};
  std::vector<Rect2> clips_;             // effective (already intersected), layer coordinates
  std::optional<RoundClip> round_clip_;  // layer coordinates
};

}  // namespace kiv
