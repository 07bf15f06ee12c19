/*
 * Keeps the interface's palette, scale and icon cache in static state and builds styled parts from
 * them. Builders copy the current colours into boxes and overrides, so a theme change has to go
 * back over what exists: wear flips the palette, the shared theme and a node tree through flip,
 * which works in both directions. Size changes work likewise: sized and least note unscaled values
 * in a control's meta, and resize has fit apply them again. reset gives the static state its start
 * values and also runs once while the program loads.
 */
#include "core/look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/glass.h"
#include "core/icons.h"
#include "core/insets.h"
#include "platform/color_rect.h"
#include "platform/tween.h"

namespace kiv {

namespace {
constexpr Color WHITE{1, 1, 1, 1};
constexpr Color white(float a) { return {1, 1, 1, a}; }
// Uses the same literals as Look::INK, because flip recognises ink by exact comparison of the
// three channels.
constexpr Color ink(float a) { return {0.07f, 0.09f, 0.12f, a}; }

// The dark palette that reset copies into Look. A new colour needs an entry here, in reset and in
// the list inside wear, and a row in PAIRS when it is neither plain white nor ink.
struct Start {
  Color TEXT = white(0.96f), SOFT = white(0.8f), FAINT = white(0.6f), AMBER = Color::hex(0xffc247),
        WARN = Color::hex(0xffa8a2), FILL = white(0.09f), FILL_HOVER = white(0.16f), FILL_DOWN = white(0.06f),
        LINE = white(0.1f), WELL = {0, 0, 0, 0.24f}, PICK = white(0.241f), LIT = Color::hex(0xf6f2ea),
        LIT_HOVER = Color::hex(0xfffdf8), LIT_DOWN = Color::hex(0xdcd6ca),
        DISC = Color::rgba8(18, 18, 21, 235);
};

// Dark colour first, light colour second. flip searches these rows before its general white and
// ink rule, so a row overrides that rule: white at 0.241 turns into white at 0.851, not into ink
// at 0.241.
const std::pair<Color, Color> PAIRS[] = {
    {Color::hex(0xf6f2ea), Color::hex(0x262422)},
    {Color::hex(0xfffdf8), Color::hex(0x3a3734)},
    {Color::hex(0xdcd6ca), Color::hex(0x151413)},
    {Color::hex(0xffc247), Color::hex(0x8a5200)},
    {Color::hex(0xffa8a2), Color::hex(0xb3201a)},
    {{0, 0, 0, 0.24f}, ink(0.075f)},
    {white(0.241f), white(0.851f)},
    {Color::rgba8(18, 18, 21, 235), Color::rgba8(242, 240, 235, 240)},
};

// The tolerance absorbs float rounding yet keeps near colours apart: one 8-bit step is about
// 0.0039, and opacities 0.24 and 0.241 differ by 0.001, both well above 0.0001.
bool same(Color a, Color b) {
  constexpr float e = 1e-4f;
  return std::abs(a.r - b.r) < e && std::abs(a.g - b.g) < e && std::abs(a.b - b.b) < e &&
         std::abs(a.a - b.a) < e;
}

// Built on the first call of theme and from then on edited in place, so whoever holds the pointer
// sees new colours and sizes.
std::shared_ptr<Theme> g_theme;
std::map<std::string, Texture> g_icons;

// The override names redye flips. A colour stored under another name keeps its value when the
// theme changes, as the outline and shadow colours set by bare do.
const char* const kTextStates[] = {"font_color", "font_hover_color", "font_focus_color", "font_pressed_color",
                                   "font_hover_pressed_color"};
const char* const kIconStates[] = {"icon_normal_color", "icon_hover_color", "icon_focus_color",
                                   "icon_pressed_color", "icon_hover_pressed_color"};
const char* const kBoxStates[] = {"normal", "hover", "pressed", "hover_pressed", "focus", "panel"};

// Flipping twice would restore the old colours, and one box can be shared by several states or
// controls, so done records the boxes already handled.
void flip_box(StyleBox* b, std::set<StyleBox*>& done) {
  if (!b || done.count(b)) return;
  done.insert(b);
  b->fill = Look::flip(b->fill);
  b->border_color = Look::flip(b->border_color);
}

// Reads the palette and scale of the moment, so the result suits only the theme worn while it
// runs; wear and resize keep it current afterwards.
std::shared_ptr<Theme> build_theme() {
  auto t = std::make_shared<Theme>();
  t->default_font = Look::font();
  t->default_font_size = Look::pt(Look::BODY);
  t->set_color("Label", "font_color", Look::TEXT);
  t->set_constant("Label", "line_spacing", 2);
  for (const char* s : kTextStates) t->set_color("Button", s, Look::TEXT);
  t->set_color("Button", "font_disabled_color", Look::FAINT);
  t->set_font("Button", "font", Look::font(550));
  for (const char* s : kIconStates) t->set_color("Button", s, Look::TEXT);
  t->set_style("Button", "normal", Look::box(Look::FILL, Look::R_CONTROL, 10, 5));
  t->set_style("Button", "hover", Look::box(Look::FILL_HOVER, Look::R_CONTROL, 10, 5));
  // One box serves both pressed states, so wear meets it twice in the style map and relies on its
  // done set to flip it once.
  auto down = Look::box(Look::FILL_DOWN, Look::R_CONTROL, 10, 5);
  t->set_style("Button", "pressed", down);
  t->set_style("Button", "hover_pressed", down);
  t->set_style("Button", "disabled", Look::box(Look::on(0.05f), Look::R_CONTROL, 10, 5));
  t->set_style("Button", "focus", Look::ring());
  t->set_constant("Button", "h_separation", 10);

  auto well = Look::box(Look::WELL, Look::R_CONTROL, 10, 5);
  t->set_style("LineEdit", "normal", well);
  t->set_style("LineEdit", "read_only", well);
  // A copy of the well, because a border set on the shared box would show in the normal and
  // read-only states too.
  auto focus = std::make_shared<StyleBox>(*well);
  focus->border = StyleBox::Sides::all(1);
  focus->border_color = Look::on(0.34f);
  t->set_style("LineEdit", "focus", focus);
  t->set_color("LineEdit", "font_color", Look::TEXT);
  t->set_color("LineEdit", "placeholder_color", Look::FAINT);
  t->set_color("LineEdit", "caret_color", Look::BLUE);
  t->set_color("LineEdit", "selection_color", Look::BLUE.with_alpha(0.45f));

  for (const char* bar : {"VScrollBar", "HScrollBar"}) {
    auto track = Look::box({1, 1, 1, 0}, 3, 3, 3);
    t->set_style(bar, "scroll", track);
    t->set_style(bar, "scroll_focus", track);
    t->set_style(bar, "grabber", Look::box(Look::on(0.22f), 3, 3, 3));
    t->set_style(bar, "grabber_highlight", Look::box(Look::on(0.4f), 3, 3, 3));
    t->set_style(bar, "grabber_pressed", Look::box(Look::on(0.5f), 3, 3, 3));
  }
  t->set_style("HSlider", "slider", Look::box(Look::on(0.16f), 3, 3, 3));
  auto filled = Look::box(Look::LIT, 3, 3, 3);
  t->set_style("HSlider", "grabber_area", filled);
  t->set_style("HSlider", "grabber_area_highlight", filled);
  Texture knob = Look::svg("c 12 12 9 f", 16);
  for (const char* s : {"grabber", "grabber_highlight", "grabber_disabled"}) t->icons[{"HSlider", s}] = knob;
  t->set_style("HSlider", "focus", Look::ring(6));
  t->set_constant("VBoxContainer", "separation", Look::GAP);
  t->set_constant("HBoxContainer", "separation", Look::GAP);
  t->set_style("PanelContainer", "panel", Look::box({1, 1, 1, 0}, 0, 0, 0));
  t->set_style("ScrollContainer", "panel", std::make_shared<StyleBox>());
  t->set_style("ScrollContainer", "focus", std::make_shared<StyleBox>());
  t->set_style("TooltipPanel", "panel", Look::box({0.08f, 0.09f, 0.11f, 0.92f}, 8, 10, 6));
  t->set_font_size("TooltipLabel", "font_size", Look::pt(Look::SMALL));
  return t;
}

}  // namespace

Color Look::TEXT, Look::SOFT, Look::FAINT, Look::AMBER, Look::WARN, Look::FILL, Look::FILL_HOVER,
    Look::FILL_DOWN, Look::LINE, Look::WELL, Look::PICK, Look::LIT, Look::LIT_HOVER, Look::LIT_DOWN,
    Look::DISC;
bool Look::light = false;
bool Look::calm = false;
bool Look::touch = false;
float Look::win = 1.0f;
float Look::grow = 1.0f;

namespace {
// Must stay below the definitions of the colours, g_theme and g_icons: statics of one source file
// are initialised in order, and reset writes to all of them.
struct Init {
  Init() { Look::reset(); }
} g_init;
}  // namespace

void Look::reset() {
  Start s;
  TEXT = s.TEXT, SOFT = s.SOFT, FAINT = s.FAINT, AMBER = s.AMBER, WARN = s.WARN, FILL = s.FILL,
  FILL_HOVER = s.FILL_HOVER, FILL_DOWN = s.FILL_DOWN, LINE = s.LINE, WELL = s.WELL, PICK = s.PICK,
  LIT = s.LIT, LIT_HOVER = s.LIT_HOVER, LIT_DOWN = s.LIT_DOWN, DISC = s.DISC;
  light = calm = touch = false;
  win = grow = 1.0f;
  g_theme.reset();
  g_icons.clear();
}

// After the key and label come the text growth and the upper limit of the interface scale. resize
// falls back to the second row by index, so that row has to remain the normal size.
const std::vector<Look::Size>& Look::SIZES() {
  static const std::vector<Size> sizes{{"small", "Small", 1.0f, 1.0f},
                                       {"100", "Normal", 1.0f, 1.167f},
                                       {"120", "Large", 1.2f, 1.33f},
                                       {"140", "Larger", 1.4f, 1.5f},
                                       {"165", "Largest", 1.65f, 1.7f}};
  return sizes;
}

Color Look::on(float alpha) { return light ? ink(alpha) : white(alpha); }

// Gives a colour's counterpart in the other theme, whichever one it comes from. Colours that match
// no rule, such as BLUE or RED at some opacity, come back unchanged.
Color Look::flip(Color c) {
  for (auto& [dark, lit] : PAIRS) {
    if (same(c, dark)) return lit;
    if (same(c, lit)) return dark;
  }
  // White at opacity 0 is left alone, so invisible fills stay as they are. Otherwise the opacity
  // is kept: white at 0.09 becomes ink at 0.09.
  if (c.r == 1 && c.g == 1 && c.b == 1 && c.a > 0) return ink(c.a);
  if (c.r == INK.r && c.g == INK.g && c.b == INK.b) return white(c.a);
  return c;
}

std::shared_ptr<Theme> Look::theme() {
  if (!g_theme) g_theme = build_theme();
  return g_theme;
}

// Does nothing when the wanted theme is already worn, since a second flip would bring the old
// colours back. Controls outside root keep theirs.
void Look::wear(bool want, Node* root) {
  if (want == light) return;
  // The theme has to exist before the palette changes. Built later from flipped colours, it would
  // be flipped once more by the loop below and end up in the wrong theme.
  theme();
  light = want;
  for (Color* c : {&TEXT, &SOFT, &FAINT, &AMBER, &WARN, &FILL, &FILL_HOVER, &FILL_DOWN, &LINE, &WELL, &PICK,
                   &LIT, &LIT_HOVER, &LIT_DOWN, &DISC})
    *c = flip(*c);
  for (auto& [key, c] : g_theme->colors) c = flip(c);
  std::set<StyleBox*> done;
  // The tooltip keeps its dark fill in both themes.
  if (auto tip = g_theme->style("TooltipPanel", "panel")) done.insert(tip.get());
  for (auto& [key, box] : g_theme->styles) flip_box(box.get(), done);
  if (root) redye(root, done);
}

// Walks the tree and flips the override colours, boxes and plain rectangles it finds. Nodes that
// are not controls are passed through to reach their children.
void Look::redye(Node* node, std::set<StyleBox*>& done) {
  if (auto* c = dynamic_cast<Control*>(node)) {
    // The mark holds for the whole branch, because returning here also skips the children.
    if (c->meta.count("stay")) return;
    for (const char* s : kTextStates)
      if (auto it = c->color_overrides.find(s); it != c->color_overrides.end()) it->second = flip(it->second);
    for (const char* s : kIconStates)
      if (auto it = c->color_overrides.find(s); it != c->color_overrides.end()) it->second = flip(it->second);
    for (const char* s : kBoxStates)
      if (auto it = c->style_overrides.find(s); it != c->style_overrides.end())
        flip_box(it->second.get(), done);
    if (auto* r = dynamic_cast<ColorRect*>(c)) r->color = flip(r->color);
  }
  for (auto& child : node->children()) redye(child.get(), done);
}

int Look::pt(float n) { return static_cast<int>(std::lround(n * win)); }
// Follows the text growth and not the interface scale: 16 at growth 1.2 is 16.896 and gives 17.
float Look::px(float size) { return std::round(size * 0.88f * grow); }

// Under touch, heights of a full row or more get at least 34, while smaller ones only scale. At
// scale 1.167 a height of 20 gives 23 either way; at scale 1 a row of 28 becomes 34 with touch.
float Look::tall(float height) {
  float h = std::round(height * win);
  if (touch && height >= ROW) h = std::max(h, 34.0f);
  return h;
}

// The unscaled size goes into the meta so that fit can compute again from it; working from the
// already scaled size would add up rounding and scale with each change.
void Look::sized(Control* c, int n) {
  c->meta["pt"] = n;
  c->font_size_override = pt(static_cast<float>(n));
}

// Notes the unscaled size as width, then height, the reverse of the parameter order; fit swaps
// them back when it calls this again.
void Look::least(Control* c, float height, float width) {
  c->meta["least"] = Vec2{width, height};
  c->custom_min_size = {std::round(width * win), height == 0 ? 0 : tall(height)};
}

// Sets growth and scale from a size key and updates the theme and the tree under root. An unknown
// key counts as the normal size.
void Look::resize(std::string_view key, Node* root, bool always) {
  const Size* row = nullptr;
  for (auto& s : SIZES())
    if (key == s.key) row = &s;
  if (!row) row = &SIZES()[1];
  Rect2 d = Insets::device();
  // The scale the device rectangle has room for, after the same margins of 24 and 20 that
  // Menu::layout leaves. At 800 by 360 this is min(1.25, 1.13), so 1.13.
  float room = std::min((d.w - 24) / 620, (d.h - 20) / 300);
  // The room is raised to 1.167 first and then capped by the row. With room 1.13 the largest
  // setting gets 1.167, with room 2 it gets 1.7, and the small setting stays at 1 in both cases.
  float scale = std::min(row->largest, std::max(1.167f, room));
  // Set before the early return, since two settings can share a scale on a small window and still
  // differ in growth.
  grow = row->grow;
  if (scale == win && !always) return;
  win = scale;
  auto t = theme();
  t->default_font_size = pt(BODY);
  t->set_font_size("TooltipLabel", "font_size", pt(SMALL));
  if (root) fit(root);
}

// Applies the noted sizes again at the current scale, for the node and everything below it.
// Controls without the marks keep their sizes.
void Look::fit(Node* node) {
  if (auto* c = dynamic_cast<Control*>(node)) {
    // The cast throws unless the mark holds exactly an int, so code that writes this mark itself
    // must store that type, and a Vec2 under "least".
    if (auto it = c->meta.find("pt"); it != c->meta.end()) sized(c, std::any_cast<int>(it->second));
    if (auto it = c->meta.find("least"); it != c->meta.end()) {
      Vec2 wh = std::any_cast<Vec2>(it->second);
      least(c, wh.y, wh.x);
    }
  }
  for (auto& child : node->children()) fit(child.get());
}

// Drops the fraction and never goes under 6: 14 with a gap of 5 gives 9, with a gap of 10 it gives
// 6.
int Look::inner(float outer, float gap) { return std::max(static_cast<int>(outer - gap), 6); }

FontStyle Look::font(int weight, bool display, bool digits) {
  FontStyle f;
  f.weight = static_cast<float>(weight);
  f.optical_size = display ? 32 : 14;
  f.tabular = digits;
  return f;
}

std::shared_ptr<StyleBox> Look::box(Color colour, float radius, float x, float y) {
  auto b = std::make_shared<StyleBox>();
  b->fill = colour;
  b->radius = StyleBox::Corners::all(radius);
  b->margin = {x, y, x, y};
  return b;
}

// The box grows by 3 on each side, and its corner radius grows by the same 3 so that the ring runs
// parallel to the corners it surrounds.
std::shared_ptr<StyleBox> Look::ring(float radius) {
  auto b = std::make_shared<StyleBox>();
  b->fill = {1, 1, 1, 0};
  b->radius = StyleBox::Corners::all(radius + 3);
  b->border = StyleBox::Sides::all(2);
  b->border_color = white(0.95f);
  b->expand = StyleBox::Sides::all(3);
  return b;
}

// The colour is copied at the time of the call; later theme changes reach the label through redye.
// Sizes from TITLE up use the display form of the font.
std::unique_ptr<Label> Look::label(std::string text, int size, std::optional<Color> colour, int weight) {
  auto l = std::make_unique<Label>(std::move(text));
  sized(l.get(), size);
  l->color_overrides["font_color"] = colour.value_or(TEXT);
  l->font_override = font(weight, size >= TITLE);
  l->mouse_filter = MouseFilter::ignore;
  return l;
}

// Kinds are "main", "bad" and "bare"; other values give the plain button. Only the states set here
// are overridden, so focus and disabled come from the shared theme.
std::unique_ptr<Button> Look::button(std::string text, std::string_view icon_name, std::string_view kind) {
  auto b = std::make_unique<Button>(std::move(text));
  if (!icon_name.empty()) b->icon = icon(icon_name, 20);
  // A button with an icon and no text gets narrower side margins.
  float mx = b->text.empty() && b->icon ? 7 : 10;
  Color normal = FILL, hover = FILL_HOVER, down = FILL_DOWN;
  if (kind == "main") {
    normal = LIT, hover = LIT_HOVER, down = LIT_DOWN;
    // The main button's fill is bright in the dark theme and dark in the light one, so its text
    // goes the opposite way. White and INK are each other's flip, which keeps this true after
    // wear.
    Color t = light ? WHITE : INK;
    for (const char* s : kTextStates) b->color_overrides[s] = t;
    for (const char* s : {"icon_normal_color", "icon_hover_color", "icon_focus_color"})
      b->color_overrides[s] = t;
  } else if (kind == "bad") {
    normal = RED.with_alpha(0.16f), hover = RED.with_alpha(0.3f), down = RED.with_alpha(0.12f);
    for (const char* s : {"font_color", "font_hover_color", "font_focus_color", "icon_normal_color",
                          "icon_hover_color", "icon_focus_color"})
      b->color_overrides[s] = WARN;
  } else if (kind == "bare") {
    // The resting fill is white at opacity 0, which flip leaves untouched, so the button stays
    // invisible at rest in both themes.
    normal = white(0), hover = FILL, down = FILL_DOWN;
  }
  b->style_overrides["normal"] = box(normal, R_CONTROL, mx, 5);
  b->style_overrides["hover"] = box(hover, R_CONTROL, mx, 5);
  auto pressed = box(down, R_CONTROL, mx, 5);
  b->style_overrides["pressed"] = pressed;
  b->style_overrides["hover_pressed"] = pressed;
  return b;
}

// Gives text without a box behind it a dark outline and a faint shadow one pixel lower. The shadow
// is widened only for outlines above 2: size 3 gives 6, size 2 gives 0.
void Look::bare(Control* c, float size) {
  Color shade{0.03f, 0.05f, 0.08f, 0.72f};
  c->constant_overrides["outline_size"] = static_cast<int>(size);
  c->color_overrides["font_outline_color"] = shade;
  c->color_overrides["font_shadow_color"] = shade.with_alpha(0.16f);
  c->constant_overrides["shadow_outline_size"] = size > 2 ? static_cast<int>(size + 3) : 0;
  c->constant_overrides["shadow_offset_x"] = 0;
  c->constant_overrides["shadow_offset_y"] = 1;
}

// Renders at window pixels but reports the logical size: size 20 at density 1.5 is a 30-pixel
// image shown as 20. Densities below 1 count as 1.
Texture Look::svg(std::string_view body, int size) {
  float k = std::max(Insets::density, 1.0f);
  int px = std::max(1, static_cast<int>(std::lround(size * k)));
  Texture t;
  t.image = std::make_shared<Image>(Icons::render(body, px));
  t.size = {static_cast<float>(size), static_cast<float>(size)};
  return t;
}

// Density is part of the key, so a change of density renders anew on the next request. Textures
// already handed out are not replaced, and old entries stay until reset.
Texture Look::icon(std::string_view name, int size) {
  char key[128];
  std::snprintf(key, sizeof key, "%.*s %d %.2f", static_cast<int>(name.size()), name.data(), size,
                static_cast<double>(Insets::density));
  auto it = g_icons.find(key);
  if (it != g_icons.end()) return it->second;
  Texture t = svg(Icons::body(name), size);
  g_icons.emplace(key, t);
  return t;
}

size_t Look::icons_cached() { return g_icons.size(); }

// A new call takes over from a running motion, starting at the opacity and scale reached so far,
// so quick toggling does not jump.
void Look::swap(Control* node, bool on, Vec2 from, std::optional<Vec2> at) {
  if (auto it = node->meta.find("swap"); it != node->meta.end()) {
    // The mark holds a bare pointer. The lifetime stored beside it tells whether the tween still
    // exists and has to be checked before the pointer is used.
    auto life = std::any_cast<LifetimeRef>(node->meta["swap_life"]);
    if (!life.expired()) {
      auto* old = std::any_cast<Tween*>(it->second);
      old->kill();
      if (old->inside_tree())
        old->queue_free();
      else
        node->remove_child(old);
    }
    node->meta.erase("swap");
  }
  // With reduced motion the start and end scale are equal, which leaves only the fade.
  if (calm) from = {1, 1};
  // Only a hidden node starts from nothing. One that is still fading out is visible and keeps its
  // present values.
  if (on && !node->visible()) {
    node->opacity = 0;
    node->set_visible(true);
    node->scale = from;
  }
  // The default centre uses the size the node has now, so lay it out before calling this.
  node->pivot = at.value_or(node->size() / 2);
  if (on) {
    if (auto* g = Glass::of(node)) g->grow();
  }
  // The tween is a child of the node it moves, which lets its callbacks hold the bare node
  // pointer.
  auto* tw = node->add<Tween>();
  node->meta["swap"] = tw;
  node->meta["swap_life"] = tw->lifetime();
  tw->track([node](float v) { node->opacity = v; }, node->opacity, on ? 1.0f : 0.0f, on ? IN : OUT,
            Ease::cubic_out);
  Vec2 s0 = node->scale, s1 = on ? Vec2{1, 1} : from;
  // Showing runs for 0.34 seconds, longer than its 0.18 second fade, and overshoots slightly
  // before it settles. Hiding fades and scales in the same 0.12 seconds.
  if (!(s0 == s1) || on) {
    tw->track([node, s0, s1](float f) { node->scale = s0 + (s1 - s0) * f; }, 0, 1, on ? SPRING : OUT,
              on ? Ease::back_out : Ease::cubic_out);
  }
  // The node is hidden only once the fade has ended. The mark goes before the tween is freed, so a
  // later swap does not find it.
  tw->finished.connect(
      [node, tw, on] {
        if (!on) node->set_visible(false);
        node->meta.erase("swap");
        // Out of a tree the tween stays until the next swap replaces it: freeing it here would
        // free it inside its own step.
        if (tw->inside_tree()) tw->queue_free();
      },
      tw->lifetime());
}

}  // namespace kiv
