/*
 * Handles a control's size, visibility, focus, theme look-ups and place in the tree. Layout runs
 * from the top down: a control places its children, then they do the same within the size they
 * were given. Minimum sizes, themes, fonts and the translation switch cost a measurement or a walk
 * up the parents, so while a Pass is alive the answers are kept, stamped with epoch_. Code here
 * that may change such an answer raises epoch_, which makes older stamps stale.
 */
#include "platform/control.h"

#include <algorithm>

#include "platform/translations.h"

namespace kiv {

Control* Control::focus_ = nullptr;
Control* Control::hover_ = nullptr;
std::uint64_t Control::epoch_ = 1;
int Control::passes_ = 0;
std::uint64_t Control::measured_ = 0;

// Passes nest: only the outermost raises epoch_, at its start and its end, so an inner pass goes
// on using what the outer one kept.
Control::Pass::Pass() {
  if (passes_++ == 0) ++epoch_;
}
Control::Pass::~Pass() {
  if (--passes_ == 0) ++epoch_;
}

Control::Control(std::string name) : Node(std::move(name)) {}

// Both pointers are static and would dangle if left set. No focus_exited is emitted on this path.
Control::~Control() {
  if (focus_ == this) focus_ = nullptr;
  if (hover_ == this) hover_ = nullptr;
}

void Control::set_size(Vec2 s) {
  // The minimum wins on each axis: with a minimum of 40 x 20, asking for 10 x 50 gives 40 x 50.
  Vec2 least = min_size();
  s = {std::max(s.x, least.x), std::max(s.y, least.y)};
  if (s == size_) return;
  size_ = s;
  // What a pass kept may hang on this size, and the handlers may change anything.
  ++epoch_;
  resized.emit();
  ++epoch_;
}

// Only stores anchors and offsets; the rectangle follows when anchor_child() next runs.
void Control::cover(float margin) {
  anchors = {0, 0, 1, 1};
  offsets = {margin, margin, -margin, -margin};
}

Vec2 Control::min_size() const {
  if (kept(kept_.min_at)) return kept_.min;
  ++measured_;
  // Stamped with the epoch from before measuring: should measuring change anything, the value
  // is not taken again.
  const std::uint64_t at = epoch_;
  Vec2 c = content_min_size();
  Vec2 least{std::max(c.x, custom_min_size.x), std::max(c.y, custom_min_size.y)};
  if (passes_ > 0) {
    kept_.min = least;
    kept_.min_at = at;
  }
  return least;
}

void Control::set_visible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  ++epoch_;
  // Hiding takes focus away from the whole subtree: the walk up from the focused control tells
  // whether this one is among its ancestors. visible_ is already false when the focus handlers
  // run.
  if (!v && focus_ && (focus_ == this || [&] {
        for (Node* n = focus_->parent(); n; n = n->parent())
          if (n == this) return true;
        return false;
      }()))
    focus_->release_focus();
  visibility_changed.emit();
  ++epoch_;
}

bool Control::visible_in_tree() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* c = n->as_control(); c && !c->visible_) return false;
  }
  return true;
}

// Multiplies up to the root: opacity 0.5 here under a parent whose modulate alpha is 0.5 gives
// 0.25.
float Control::opacity_in_tree() const {
  float a = 1;
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* c = n->as_control()) a *= c->opacity * c->modulate.a;
  }
  return a;
}

bool Control::translating() const {
  if (kept(kept_.tr_at)) return kept_.translating;
  bool on = true;
  if (!auto_translate) {
    // Off here means off for the controls below as well, whatever their own auto_translate says.
    on = false;
  } else if (const Control* up = parent_control()) {
    on = up->translating();
  } else {
    // Above the top control, through nodes that are not controls.
    for (const Node* n = parent(); n && on; n = n->parent())
      if (auto* c = n->as_control()) on = c->translating();
  }
  if (passes_ > 0) {
    kept_.translating = on;
    kept_.tr_at = epoch_;
  }
  return on;
}

std::string Control::tr(const std::string& text) const {
  return translating() ? Translations::tr(text) : text;
}

// The nearest theme wins. The walk stops at the first control above, whose own call carries on
// upward. Without a theme on the way the answer is null, which the getters below test for.
const Theme* Control::active_theme() const {
  if (theme) return theme.get();
  if (kept(kept_.theme_at)) return kept_.theme;
  const Theme* found = nullptr;
  for (const Node* n = parent(); n; n = n->parent()) {
    if (auto* c = n->as_control()) {
      found = c->active_theme();  // kept there in turn while a pass runs
      break;
    }
  }
  if (passes_ > 0) {
    kept_.theme = found;
    kept_.theme_at = epoch_;
  }
  return found;
}

Color Control::get_color(const std::string& item, Color fallback) const {
  if (auto it = color_overrides.find(item); it != color_overrides.end()) return it->second;
  if (auto* t = active_theme()) {
    if (auto c = t->color(kind(), item)) return *c;
  }
  return fallback;
}

std::shared_ptr<StyleBox> Control::get_style(const std::string& item) const {
  // An override entry that holds null still wins over the theme.
  if (auto it = style_overrides.find(item); it != style_overrides.end()) return it->second;
  if (auto* t = active_theme()) return t->style(kind(), item);
  return nullptr;
}

Texture Control::get_icon(const std::string& item) const {
  if (auto* t = active_theme()) {
    if (auto it = t->icons.find({kind(), item}); it != t->icons.end()) return it->second;
  }
  return {};
}

int Control::get_constant(const std::string& item, int fallback) const {
  if (auto it = constant_overrides.find(item); it != constant_overrides.end()) return it->second;
  if (auto* t = active_theme()) {
    if (auto c = t->constant(kind(), item)) return *c;
  }
  return fallback;
}

int Control::font_size() const {
  if (font_size_override) return *font_size_override;
  if (auto* t = active_theme()) {
    if (auto s = t->font_size(kind(), "font_size")) return *s;
    return t->default_font_size;
  }
  return 12;
}

std::shared_ptr<Font> Control::font() const {
  if (kept(kept_.font_at)) return kept_.font;
  std::shared_ptr<Font> f = font_now();
  if (passes_ > 0) {
    kept_.font = f;
    kept_.font_at = epoch_;
  }
  return f;
}

std::shared_ptr<Font> Control::font_now() const {
  if (face_override) return face_override;
  FontStyle style;
  if (font_override) {
    style = *font_override;
  } else if (auto* t = active_theme()) {
    style = t->font(kind(), "font").value_or(t->default_font);
  }
  // Replaces whatever size the chosen style carried, so a size set in font_override has no effect.
  style.size = static_cast<float>(font_size());
  return Font::interface(style);
}

Control* Control::parent_control() const { return parent() ? parent()->as_control() : nullptr; }

Transform2D Control::transform() const {
  // The right-hand factor applies first: scale about the pivot, then move to position_.
  return Transform2D::translation(position_) * Transform2D::scaling(scale, pivot);
}

Transform2D Control::global_transform() const {
  Transform2D t = transform();
  for (Node* n = parent(); n; n = n->parent()) {
    if (auto* c = n->as_control()) t = c->transform() * t;
  }
  return t;
}

Rect2 Control::global_rect() const { return global_transform().xform_bounds({{}, size_}); }

// Inverts global_transform() by hand. With a = d = 2, b = c = 0 and an offset of (10, 0), the
// point (30, 8) gives p = (20, 8), det = 4 and the answer (10, 4). A determinant of 0, as from a
// zero scale, has no inverse.
Vec2 Control::to_local(Vec2 g) const {
  Transform2D t = global_transform();
  float det = t.a * t.d - t.b * t.c;
  if (det == 0) return {};
  Vec2 p = g - Vec2{t.tx, t.ty};
  return {(t.d * p.x - t.c * p.y) / det, (-t.b * p.x + t.a * p.y) / det};
}

// Anchors are fractions of room, offsets are added on top. In a room 200 wide, anchors 0 and 1
// with offsets 10 and -10 give edges 10 and 190, so a width of 180.
void Control::anchor_child(Control* c, Vec2 room) {
  float x0 = c->anchors.left * room.x + c->offsets.left;
  float y0 = c->anchors.top * room.y + c->offsets.top;
  float x1 = c->anchors.right * room.x + c->offsets.right;
  float y1 = c->anchors.bottom * room.y + c->offsets.bottom;
  c->set_rect({x0, y0, x1 - x0, y1 - y0});
}

// Internal children are not placed here, though layout_tree() still goes down into them. Hidden
// ones are placed too.
void Control::layout() {
  for (auto& n : children()) {
    if (auto* c = n->as_control(); c && !c->internal) anchor_child(c, size_);
  }
}

void Control::layout_tree() {
  // Nothing below a hidden control is seen or hit, and containers leave hidden children out of
  // their layout: its subtree is laid out in the first pass after it shows.
  if (!visible_) return;
  if (!reshapes()) {
    layout();
  } else {
    // An override may set texts, sizes and visibility anywhere below it.
    ++epoch_;
    layout();
    ++epoch_;
  }
  // Comes after layout(), because the children place their own children by the sizes just given.
  for (auto& n : children()) {
    if (auto* c = n->as_control()) c->layout_tree();
  }
}

void Control::grab_focus() {
  if (focus_ == this) return;
  // The old holder lets go first, so its exit signal comes before the new holder's enter signal.
  if (focus_) focus_->release_focus();
  focus_ = this;
  focus_changed(true);
  focus_entered.emit();
  ++epoch_;
}

void Control::release_focus() {
  if (focus_ != this) return;
  // Cleared before the notifications, so handlers already see that no control has focus.
  focus_ = nullptr;
  focus_changed(false);
  focus_exited.emit();
  ++epoch_;
}

}  // namespace kiv
