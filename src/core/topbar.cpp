/*
 * Builds, places and draws the top row of buttons and the health bar. The constructor fills the
 * groups through `put`, and buttons added later pass through the same method, so `buttons` finds
 * each one by id. `layout` places the groups left to right, then the bar, and reports the space
 * taken to `Insets`. A change of buttons either runs it at once or sets `stale`, which `process`
 * settles before it moves the button lights and the drawn health.
 */
#include "core/topbar.h"

#include <algorithm>
#include <cmath>

#include "core/insets.h"
#include "core/look.h"
#include "platform/style_box.h"

namespace kiv {

namespace {

constexpr Color kChatBadge = Color::hex(0x235ecc);
constexpr Color kVoiceBadge = Color::hex(0xc82c40);

// The limit counts bytes, and a UTF-8 character is never split. With a limit of 200, if byte 200
// is the second byte of a two-byte character, the loop steps back to 199 and that character is
// dropped whole.
std::string cut(const std::string& s, std::size_t most) {
  if (s.size() <= most) return s;
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

Color blend(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

}  // namespace

// ---- Tap ----

Tap::Tap(std::string id) : Button("", std::move(id)) {
  custom_min_size = {Insets::BUTTON, Insets::BUTTON};
  focusable = false;
  flat = true;
  badge = add<Label>("", "Badge");
  badge->set_visible(false);
  badge->meta["stay"] = true;
  badge->mouse_filter = MouseFilter::ignore;
  badge->custom_min_size = {16, 16};
  badge->align = TextLayout::Align::center;
  badge->valign = Label::VAlign::center;
  badge->font_override = Look::font(750, false, true);
  badge->font_size_override = Look::pt(11);
  badge->color_overrides["font_color"] = {1, 1, 1, 1};
  badge->auto_translate = false;
  badge->anchors = {0, 0, 0, 0};
}

void Tap::set_badge(std::string v, Color c) {
  if (v == value && c == colour) return;
  value = std::move(v);
  colour = c;
  badge->text = value;
  auto box = std::make_shared<StyleBox>();
  box->fill = colour;
  box->radius = StyleBox::Corners::all(8);
  box->margin = {3, 0, 3, 0};
  box->border = StyleBox::Sides::all(1);
  box->border_color = Look::INK;
  badge->style_overrides["normal"] = box;
  badge->set_visible(!value.empty());
  place_badge();
}

// The badge's right edge ends 1 pixel past the button's: on a 44 wide button a 16 wide badge spans
// 29 to 45. It depends on the text's width and the button's size, so both `set_badge` and `layout`
// call it.
void Tap::place_badge() {
  Vec2 m = badge->min_size();
  float left = size().x - m.x + 1;
  badge->offsets = {left, 0, left + m.x, m.y};
  badge->set_rect({{left, 0}, m});
}

void Tap::layout() {
  Button::layout();
  place_badge();
}

bool Tap::light(double dt) {
  std::string s = state();
  float target = s == "pressed" || s == "hover_pressed" ? 0.24f : s == "hover" ? 0.14f : 0.0f;
  if (glow == target) return false;
  // At 1.6 per second the full press light of 0.24 takes 0.15 s. The clamp below lands exactly on
  // the target, which is what lets the equality test above end the movement.
  float step = static_cast<float>(1.6 * dt);
  glow = glow < target ? std::min(glow + step, target) : std::max(glow - step, target);
  return true;
}

void Tap::draw(CanvasLayer& layer) const {
  if (glow > 0 || on) {
    // A lit button keeps at least 0.13, so hover (0.14) barely changes it while a press (0.24)
    // still shows.
    float alpha = std::max(glow, on ? 0.13f : 0.0f);
    layer.add_circle(size() / 2, 18, Look::on(alpha));
  }
  Button::draw(layer);
  // The badge's box: a label draws no box of its own.
  if (badge->visible())
    if (auto it = badge->style_overrides.find("normal"); it != badge->style_overrides.end() && it->second)
      layer.add_box(badge->rect(), *it->second);
}

// ---- Group ----

Group::Group(std::string name) : BoxContainer(false, std::move(name)) {
  constant_overrides["separation"] = -2;
  mouse_filter = MouseFilter::stop;
  anchors = {0, 0, 0, 0};
}

void Group::draw(CanvasLayer& layer) const {
  auto box = Look::box(Look::DISC, 22, 0, 0);
  layer.add_box({{}, size()}, *box);
}

// ---- Health ----

Health::Health() : Control("Health") {
  custom_min_size = {168, 30};
  set_visible(false);
  mouse_filter = MouseFilter::ignore;
  anchors = {0, 0, 0, 0};
}

void Health::put(double value, double top) {
  // A maximum of zero or less, or a value that is not finite, counts as full health, which hides
  // the bar. Otherwise 30 of 120 gives 0.25, and negative health gives 0.
  double k = top > 0 && std::isfinite(value) && std::isfinite(top) ? std::clamp(value / top, 0.0, 1.0) : 1.0;
  part = static_cast<float>(k);
  update();
}

// A change to `on` takes effect when this next runs. `shown` holds the last wish, so repeated
// calls with the same outcome do not start the swap again.
void Health::update() {
  bool want = on && part < 0.999f;
  if (want == shown) return;
  shown = want;
  Look::swap(this, want);
}

void Health::step(double dt) {
  if (!visible() || show_part == part) return;
  float d = part - show_part;
  // Closes the gap at eight times its size per second, but no slower than 0.1 per second, so the
  // tail ends instead of creeping. From 1 toward 0.5 with a frame of 0.01 s, the first step is
  // 0.04. A hidden bar does not move and resumes from its old fraction.
  float rate = std::max(std::abs(d) * 8, 0.1f) * static_cast<float>(dt);
  show_part = std::abs(d) <= rate ? part : show_part + (d > 0 ? rate : -rate);
}

// Both halves meet at pure amber at 0.5: 0.75 is midway between amber and green, 0.25 midway
// between red and amber.
Color Health::tint(float k) {
  if (k > 0.5f) return blend(Look::AMBER, Look::GREEN, std::clamp(2 * k - 1, 0.0f, 1.0f));
  return blend(Look::RED, Look::AMBER, std::clamp(2 * k, 0.0f, 1.0f));
}

// The minimum of 8 equals the fill's height, so its rounded ends stay whole: 2% of a 124 track
// would be 2.48 wide but is drawn as 8.
float Health::fill(float track, float k) { return k > 0 ? std::max(track * k, 8.0f) : 0.0f; }

void Health::draw(CanvasLayer& layer) const {
  layer.add_box({{}, size()}, *Look::box(Look::DISC, 15, 0, 0));
  Texture heart = Look::icon("heart", 16);
  if (heart) layer.add_texture({{9, 7}, heart.size}, heart.image, {}, Look::TEXT);
  float track = size().x - 44;
  layer.add_box({32, 11, track, 8}, *Look::box(Look::on(0.16f), 4, 0, 0));
  if (float w = fill(track, show_part); w > 0)
    layer.add_box({32, 11, w, 8}, *Look::box(tint(show_part), 4, 0, 0));
}

// ---- Topbar ----

Topbar::Topbar() : Control("Topbar") {
  cover();
  mouse_filter = MouseFilter::ignore;
  menu = add<Group>("Menu");
  core = add<Group>("Core");
  game = add<Group>("Game");
  health = add<Health>();
  // The bar's region is reserved only while it is visible, so showing or hiding it must run the
  // layout again.
  health->visibility_changed.connect([this] { layout(); }, lifetime());
  put(menu, "Menu", std::string("glyph"), "Menu");
  put(core, "Chat", std::string("chat"), "Chat");
  put(core, "People", std::string("people"), "Players");
}

// Expects an id not in use, because the map entry is simply overwritten; `add` removes an earlier
// button first. It does not lay out, so the caller sees to that.
Tap* Topbar::put(Group* group, const std::string& id, const Icon& icon, const std::string& tip) {
  auto* b = group->add<Tap>(id);
  if (const auto* name = std::get_if<std::string>(&icon)) {
    b->icon_name = *name;
    b->icon = Look::icon(*name, 22);
  } else {
    b->icon = std::get<Texture>(icon);
    b->meta["stay"] = true;
    // White in each state keeps a ready picture's own colours.
    for (const char* s : {"icon_normal_color", "icon_hover_color", "icon_focus_color", "icon_pressed_color",
                          "icon_hover_pressed_color", "icon_disabled_color"})
      b->color_overrides[s] = {1, 1, 1, 1};
  }
  b->tooltip = cut(tip, TIP_MOST);
  b->auto_translate = false;
  buttons[id] = b;
  b->clicked.connect([this, id] { pressed.emit(id); }, b->lifetime());
  return b;
}

Tap* Topbar::add(const std::string& id, const Icon& icon, const std::string& tip) {
  remove(id);
  Tap* b = put(game, id, icon, tip);
  // The layout waits for the next `process`, so several buttons added in one frame share one pass.
  stale = true;
  return b;
}

void Topbar::remove(const std::string& id) {
  auto it = buttons.find(id);
  if (it == buttons.end()) return;
  Tap* b = it->second;
  // Erased before the deferred free, so the id can be used again at once and `layout` no longer
  // meets this button.
  buttons.erase(it);
  // Out of the layout at once, freed at the end of the frame.
  b->set_visible(false);
  b->disabled = true;
  b->queue_free();
  layout();
}

void Topbar::show_button(const std::string& id, bool on) {
  Tap* b = button(id);
  if (!b || b->visible() == on) return;
  b->set_visible(on);
  layout();
}

Tap* Topbar::button(std::string_view id) const {
  auto it = buttons.find(id);
  return it == buttons.end() ? nullptr : it->second;
}

void Topbar::chat_badge(int count) {
  Tap* b = button("Chat");
  if (!b) return;
  // Zero or less gives an empty text, which hides the badge; 100 shows "99+" while the tooltip
  // keeps the exact number.
  std::string text = count > 99 ? "99+" : count > 0 ? std::to_string(count) : "";
  b->set_badge(text, kChatBadge);
  b->tooltip = count > 0 ? "Chat · " + std::to_string(count) + " unread" : "Chat";
}

void Topbar::voice_badge(bool on, bool muted, bool available) {
  Tap* b = button("Voice");
  if (!b) return;
  std::string text;
  // On but muted shows "!", off shows "+" whether muted or not; live or unavailable voice shows no
  // badge.
  if ((muted || !on) && available) text = on ? "!" : "+";
  b->set_badge(text, kVoiceBadge);
}

void Topbar::layout() {
  stale = false;
  Rect2 d = Insets::device();
  health->custom_min_size = {Insets::compact() ? 112.0f : 168.0f, 30};
  float x = d.x + Insets::SIDE, y = d.y + Insets::TOP;
  for (auto& [id, b] : buttons)
    if (!b->icon_name.empty()) b->icon = Look::icon(b->icon_name, 22);
  for (Group* g : {menu, core, game}) {
    int count = 0;
    for (Control* c : g->placed())
      if (dynamic_cast<Tap*>(c)) ++count;
    // An empty group is hidden and leaves `x` alone, so the next one takes its place without a
    // double gap.
    if (count == 0) {
      g->set_visible(false);
      continue;
    }
    g->set_visible(true);
    // Neighbours overlap by 2, so three buttons need 3 * 42 + 2 = 128, the same as three of 44
    // less two overlaps.
    float w = static_cast<float>(count) * SPAN + 2;
    g->offsets = {x, y, x + w, y + 44};
    g->set_rect({{x, y}, {w, 44}});
    x += w + GAP;
  }
  // Reaches from the device edge through the gap after the last visible group.
  Insets::take("left", {d.x, d.y, x - d.x, Insets::TOPBAR});
  Vec2 hs = health->custom_min_size;
  // The 7 centres the 30 high bar on the 44 high groups.
  float hx = d.x + d.w - Insets::SIDE - hs.x, hy = d.y + Insets::TOP + 7;
  health->offsets = {hx, hy, hx + hs.x, hy + hs.y};
  health->set_rect({{hx, hy}, hs});
  if (health->visible())
    Insets::take("health", {hx - 8, d.y, d.x + d.w - (hx - 8), Insets::TOPBAR});
  else
    Insets::take("health", {0, 0, 0, 0});
}

void Topbar::process(double dt) {
  if (stale) layout();
  for (auto& [id, b] : buttons) b->light(dt);
  health->step(dt);
}

}  // namespace kiv
