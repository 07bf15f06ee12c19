#pragma once
// The base of every interface control: a rectangle in its parent's coordinates, placed by
// anchors and offsets or by a container, with a minimum size, visibility, opacity, a scale about
// a pivot, a mouse filter, focus and the theme items it draws with. Layout is arithmetic over
// these; drawing adds items to a canvas layer in the control's own coordinates. ControlTree lays
// out, draws and routes input over a tree of them. Main thread only.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/canvas_layer.h"
#include "platform/node.h"
#include "platform/texture.h"
#include "platform/theme.h"
#include "platform/transform2d.h"
#include "platform/ui_event.h"

namespace kiv {

// How a control takes pointer events: stop (takes them, even when it does nothing with them),
// pass (takes them, then hands them on to its parent), ignore (never hit).
enum class MouseFilter { stop, pass, ignore };

struct Edges {
  float left = 0, top = 0, right = 0, bottom = 0;
};

class Control : public Node {
 public:
  explicit Control(std::string name = {});
  ~Control() override;

  Control* as_control() override { return this; }
  const Control* as_control() const override { return this; }

  // The kind that theme items are looked up under.
  virtual std::string kind() const { return "Control"; }

  Vec2 position() const { return position_; }
  Vec2 size() const { return size_; }
  Rect2 rect() const { return {position_, size_}; }
  void set_position(Vec2 p) { position_ = p; }
  // Never below the minimum size; emits `resized` when the size changes.
  void set_size(Vec2 s);
  void set_rect(const Rect2& r) {
    set_position(r.position());
    set_size(r.size());
  }

  // Anchors are fractions of the parent's size; offsets are pixels from them. Used when no
  // container places the control.
  Edges anchors;
  Edges offsets;
  // Anchors at the parent's corners and offsets of `margin` inward: the control covers it.
  void cover(float margin = 0);

  Vec2 custom_min_size;
  // What the content needs (text, icon, a container's children).
  virtual Vec2 content_min_size() const { return {}; }
  Vec2 min_size() const;

  // In a box or grid: take a share of the spare room across or down.
  bool expand_h = false, expand_v = false;
  float stretch = 1;

  bool visible() const { return visible_; }
  void set_visible(bool v);
  // Visible, and every control above it is.
  bool visible_in_tree() const;
  Color modulate{1, 1, 1, 1};
  float opacity = 1;
  // The opacity carried down from the controls above, times this one's.
  float opacity_in_tree() const;
  Vec2 scale{1, 1};
  Vec2 pivot;
  MouseFilter mouse_filter = MouseFilter::stop;
  // Children are drawn only inside this control's rectangle.
  bool clip = false;
  bool focusable = false;
  // Drawn with its parent but no part of its layout (a backdrop behind a panel).
  bool internal = false;
  std::string tooltip;
  // Texts equal to a key of the translation service show translated; off for this control
  // and everything below it when false anywhere above.
  bool auto_translate = true;
  bool translating() const;
  // The text as shown: translated when translating.
  std::string tr(const std::string& text) const;

  // Theme: the nearest control at or above this one with a theme decides; a control's own
  // overrides come first.
  std::shared_ptr<Theme> theme;
  std::map<std::string, Color> color_overrides;
  std::map<std::string, std::shared_ptr<StyleBox>> style_overrides;
  std::map<std::string, int> constant_overrides;
  std::optional<int> font_size_override;
  std::optional<FontStyle> font_override;
  // A font of other faces than the interface's, used as it is (its own size and style).
  std::shared_ptr<Font> face_override;
  const Theme* active_theme() const;
  Color get_color(const std::string& item, Color fallback = {1, 1, 1, 1}) const;
  std::shared_ptr<StyleBox> get_style(const std::string& item) const;
  int get_constant(const std::string& item, int fallback = 0) const;
  // A picture item of the theme (a slider's grabber); empty when no theme has it.
  Texture get_icon(const std::string& item) const;
  int font_size() const;
  // The interface font at this control's variation and size; null without an installed font.
  std::shared_ptr<Font> font() const;

  // Marks that callers leave on a control for their own passes over the tree.
  std::map<std::string, std::any> meta;

  Control* parent_control() const;
  // From own coordinates to the parent's, and to the layer's.
  Transform2D transform() const;
  Transform2D global_transform() const;
  Rect2 global_rect() const;
  // The point in the layer's coordinates, in this control's own.
  Vec2 to_local(Vec2 global) const;

  // Adds this control's own items (children are drawn after it by ControlTree).
  virtual void draw(CanvasLayer& /*layer*/) const {}
  // A pointer or key event at a point in own coordinates (keys: at the origin); true when
  // taken.
  virtual bool gui_input(const UiEvent& /*event*/, Vec2 /*local*/) { return false; }
  // Places the children. By default each child control is set by its anchors and offsets.
  virtual void layout();
  // Runs layout, then lays out every child control below; does nothing for a hidden control.
  void layout_tree();
  // True for a control whose layout() may change more than the sizes and places of the
  // controls below it (their texts, minimum sizes or visibility): a pass forgets what it kept
  // around such a step. A layout() override that does so answers true.
  virtual bool reshapes() const { return false; }

  bool has_focus() const { return focus_ == this; }
  void grab_focus();
  void release_focus();
  static Control* focused() { return focus_; }
  bool hovered() const { return hover_ == this; }
  static Control* hovered_control() { return hover_; }

  Signal<> resized;
  Signal<> focus_entered;
  Signal<> focus_exited;
  Signal<> visibility_changed;

  // A layout or drawing pass over a tree of controls (ControlTree opens one). While one is open,
  // what a control works out from itself and the controls above and below it (its minimum size,
  // its theme, font and whether it translates) is worked out once and kept, until something
  // that could change it happens: a size or visibility change, the handlers of a control's own
  // signals, or the layout step of a control that reshapes (whose override may set texts and
  // minimum sizes). Outside a pass nothing is kept, so code that changes a
  // control between passes is always seen.
  class Pass {
   public:
    Pass();
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
  };
  // Forgets what the open pass kept (a caller that changed a control during a pass).
  static void touched() { ++epoch_; }
  // How many minimum sizes were worked out rather than taken from a pass (tests count them).
  static std::uint64_t measured() { return measured_; }

 protected:
  virtual void focus_changed(bool /*on*/) {}
  // Places a child by its anchors and offsets in a parent of size `room`.
  static void anchor_child(Control* child, Vec2 room);

 private:
  friend class ControlTree;
  std::shared_ptr<Font> font_now() const;
  bool kept(std::uint64_t stamp) const { return passes_ > 0 && stamp == epoch_; }

  Vec2 position_;
  Vec2 size_;
  bool visible_ = true;
  static Control* focus_;
  static Control* hover_;

  static std::uint64_t epoch_;
  static int passes_;
  static std::uint64_t measured_;
  struct Kept {
    std::uint64_t min_at = 0, theme_at = 0, font_at = 0, tr_at = 0;
    Vec2 min;
    const Theme* theme = nullptr;
    std::shared_ptr<Font> font;
    bool translating = true;
  };
  mutable Kept kept_;
};

}  // namespace kiv
