/*
 * Draws a shader backdrop behind each panel and decides in one pass over the tree how all of them
 * look. A backdrop is attached as the panel's first child; the quality pass then finds it,
 * restyles it when a class-wide setting changes, and groups neighbours so that they share a screen
 * copy. Drawing carries out that decision: the first backdrop of a group holds the region and
 * makes the copy, and the rest hold none.
 */
#include "core/glass.h"

#include <algorithm>
#include <cmath>

#include "core/insets.h"
#include "platform/layer.h"
#include "platform/tween.h"

namespace kiv {

bool Glass::fancy = false;
bool Glass::solid = false;
std::string Glass::mood = "dark";
float Glass::body = 0;
float Glass::worn = 0;
Control* Glass::away = nullptr;
Node3D* Glass::eye = nullptr;
bool Glass::able = false;
Vec2 Glass::sun{-0.35f, -0.94f};
bool Glass::blind = false;
bool Glass::mobile = false;
int Glass::copies = 0;

namespace {

constexpr const char* kGroup = "glass";

// The parts both backdrops share: the panel's rounded shape, its soft shadow and a rim lit
// from the light direction. v_local counts from the drawn rectangle, ROOM beyond the panel.
constexpr const char* kCommon = R"(
uniform float radius;
uniform float high;
uniform float shade_;  // "shade": the name is taken by the entry point
uniform float bend;
uniform float reach;
uniform float plain;
uniform float body;
uniform float ink;
uniform vec2 size;
uniform float form;
uniform vec2 sun;

float panel_distance(vec2 p) {
  vec2 half_size = size * 0.5;
  vec2 q = abs(p - half_size) - half_size + vec2(radius);
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

vec4 frame(vec3 inside, float alpha) {
  vec2 p = v_local - vec2(34.0);
  // While the panel grows in, its edge is softer and its shadow wider.
  float soft = 1.0 + (form - 1.0) * 6.0;
  float d = panel_distance(p);
  float cover = clamp(0.5 - d / soft, 0.0, 1.0);
  float fall = clamp(1.0 - d / max(reach * form, 1.0), 0.0, 1.0);
  float shadow = shade_ * fall * fall * (1.0 - cover);
  vec2 n = normalize(p - size * 0.5 + vec2(0.0001));
  float rim = clamp(1.0 - abs(d + 1.0) / 1.5, 0.0, 1.0) * (0.5 + 0.5 * dot(n, -sun));
  vec3 tint = mix(vec3(1.0), vec3(0.0), ink);
  vec3 c = inside + tint * rim * high * 0.35;
  float a = alpha * cover;
  return vec4(c * a, a) + vec4(0.0, 0.0, 0.0, shadow * 0.5);
}
)";

// Blurs the screen with 49 samples in a 7 by 7 grid, three texels apart, whose bell-shaped weights
// are divided by their sum. The tint takes 45 percent at body 0 and 95 percent at body 1, so a
// little of the screen still shows.
constexpr const char* kGlass = R"(
vec4 shade() {
  vec2 uv = screen_uv();
  vec2 texel = 1.0 / vec2(textureSize(u_screen, 0));
  vec3 sum = vec3(0.0);
  float weight = 0.0;
  for (int y = -3; y <= 3; ++y) {
    for (int x = -3; x <= 3; ++x) {
      float w = exp(-float(x * x + y * y) / 8.0);
      sum += texture(u_screen, uv + vec2(float(x), float(y)) * texel * 3.0).rgb * w;
      weight += w;
    }
  }
  vec3 behind = sum / weight;
  vec3 dark = to_linear(vec3(0.07, 0.08, 0.10));
  vec3 lit = to_linear(vec3(0.95, 0.95, 0.94));
  vec3 tint = mix(dark, lit, ink);
  vec3 inside = mix(behind, tint, 0.45 + 0.5 * body);
  return frame(inside, 1.0);
}
)";

constexpr const char* kPlain = R"(
vec4 shade() {
  vec3 dark = to_linear(vec3(0.07, 0.08, 0.10));
  vec3 lit = to_linear(vec3(0.95, 0.95, 0.94));
  return frame(mix(dark, lit, ink), plain);
}
)";

std::shared_ptr<const CanvasShader> shader(bool glass) {
  // Both shaders are made on the first call, whichever is asked for, and then shared by all
  // backdrops.
  static auto g = std::make_shared<CanvasShader>(CanvasShader{std::string(kCommon) + kGlass});
  static auto p = std::make_shared<CanvasShader>(CanvasShader{std::string(kCommon) + kPlain});
  return glass ? g : p;
}

const Layer* layer_of(const Node* n) {
  for (; n; n = n->parent())
    if (auto* l = dynamic_cast<const Layer*>(n)) return l;
  return nullptr;
}

bool contains(const Node* outer, const Node* n) {
  for (; n; n = n->parent())
    if (n == outer) return true;
  return false;
}

// Negative sides count as zero, so two of them cannot multiply into a positive area.
float area(const Rect2& r) { return std::max(r.w, 0.0f) * std::max(r.h, 0.0f); }

Rect2 merge(const Rect2& a, const Rect2& b) {
  float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool overlaps(const Rect2& a, const Rect2& b) {
  // The comparisons are strict: panes that merely share an edge do not overlap and may still share
  // a copy.
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

void walk(Node* n, std::vector<Glass*>& out) {
  // Panes are always internal controls (`put` makes them so): every other node of the
  // interface, walked each frame, is spared the type test.
  if (const Control* c = n->as_control(); c && c->internal)
    if (auto* g = dynamic_cast<Glass*>(n)) out.push_back(g);
  for (auto& c : n->children()) walk(c.get(), out);
}

}  // namespace

Glass* Glass::put(Control* panel, float radius, float shade, float high) {
  auto node = std::make_unique<Glass>();
  node->internal = true;
  node->mouse_filter = MouseFilter::ignore;
  node->add_to_group(kGroup);
  // The cap also bounds the shadow: radius 14 gives a reach of 36.4, while radius 30 is cut to 22
  // and gives 57.2.
  float bend = std::min(radius, 22.0f);
  node->params = {{"radius", radius}, {"high", high},         {"shade", shade},
                  {"bend", bend},     {"reach", 2.6f * bend}, {"form", 1.0f}};
  // Takes on the class-wide look at once, since quality restyles only when something changes.
  node->dress();
  auto* g = static_cast<Glass*>(panel->add_child(std::move(node)));
  panel->move_child(g, 0);
  return g;
}

Glass* Glass::of(Control* panel) {
  for (auto& c : panel->children())
    if (auto* g = dynamic_cast<Glass*>(c.get())) return g;
  return nullptr;
}

void Glass::open(Node3D* camera, bool reads) {
  eye = camera;
  able = reads;
}

void Glass::close() {
  able = false;
  eye = nullptr;
}

void Glass::reset() {
  fancy = solid = able = blind = mobile = false;
  mood = "dark";
  body = worn = 0;
  away = nullptr;
  eye = nullptr;
  sun = {-0.35f, -0.94f};
  copies = 0;
}

void Glass::dress() {
  glassy_ = fancy;
  params["plain"] = solid ? 0.96f : 0.86f;
  params["body"] = body;
  params["ink"] = mood == "light" ? 1.0f : 0.0f;
  // Drops the old copy; in glass mode the grouping in quality hands out a new one, and in plain
  // mode none is needed.
  set_region(std::nullopt);
}

void Glass::set_region(std::optional<Rect2> r) {
  if (r && !r->has_area()) r.reset();
  region = r;
}

void Glass::grow() { growing_ = 0; }

void Glass::process(double dt) {
  if (growing_ < 0) return;
  growing_ += dt;
  // Capped at 1, so a long frame cannot carry the growth past its end.
  float f = static_cast<float>(std::min(growing_ / 0.34, 1.0));
  params["form"] = 2.2f + (1.0f - 2.2f) * ease(Ease::cubic_out, f);
  if (f >= 1) growing_ = -1;
}

void Glass::draw(CanvasLayer& layer) const {
  Control* p = panel();
  if (!p) return;
  if (region) {
    Transform2D t = layer.transform();
    // The region is in the layer's coordinates, not the panel's, so the copy is made with the
    // transform cleared; the rectangle below needs it back.
    layer.set_transform({});
    layer.add_screen_copy(*region);
    layer.set_transform(t);
  }
  Vec2 s = p->size();
  // A 200 by 100 panel gets a 268 by 168 rectangle starting at (-34, -34). The shader subtracts
  // the same 34 from v_local, so the two must change together.
  size_t i = layer.add_rect({-ROOM, -ROOM, s.x + 2 * ROOM, s.y + 2 * ROOM}, {1, 1, 1, 1});
  layer.set_shader(i, shader(glassy_));
  for (auto& [name, v] : params) layer.set_param(i, name == "shade" ? "shade_" : name, v);
  layer.set_param(i, "size", s);
  layer.set_param(i, "sun", sun_param);
}

void Glass::quality(bool on, Node* tree, bool less, const std::string& want_mood) {
  std::vector<Glass*> all;
  if (tree) walk(tree, all);
  // body is a public field without a setter; comparing it with worn is how a direct change gets
  // noticed.
  if (less != solid || want_mood != mood || body != worn) {
    solid = less;
    mood = want_mood;
    worn = body;
    for (Glass* g : all) g->dress();
  }
  bool want = on && able && !less && !mobile;
  if (want != fancy) {
    fancy = want;
    for (Glass* g : all) g->dress();
  }
  if (!fancy) {
    copies = 0;
    return;
  }
  float a = 0;
  if (eye && eye->inside_tree()) {
    Transform3D t = eye->global_transform();
    // The yaw: the camera's forward direction (−z) about the vertical axis.
    Vec3 f = t.basis.xform({0, 0, -1});
    // Half the sine of the yaw swings the light by at most half a radian either way, and it does
    // not jump where atan2 wraps from PI to -PI.
    a = 0.5f * std::sin(std::atan2(-f.x, -f.z));
  }
  // The base direction (-0.35, -0.94) rotated by a.
  Vec2 dir{-0.35f * std::cos(a) + 0.94f * std::sin(a), -0.35f * std::sin(a) - 0.94f * std::cos(a)};
  Vec2 dd = dir - sun;
  // This is a squared distance, so the light has to move by more than 0.02. Small turns add up,
  // because sun keeps its old value until then.
  bool turned = dd.dot(dd) > 0.0004f;
  if (turned) sun = dir;
  bool gone = away && away->opacity < 0.01f;

  struct Heap {
    const Layer* layer;
    Rect2 rect;
    float summed;
    std::vector<Rect2> panes;
    Glass* first;
  };
  std::vector<Heap> heaps;
  float k = Insets::density;
  for (Glass* g : all) {
    Control* p = g->panel();
    if (!p || !g->visible_in_tree() || g->opacity < 0.01f || p->opacity_in_tree() < 0.01f ||
        (gone && contains(away, p))) {
      // Clearing shown makes the backdrop pick up the current light when it reappears, even if the
      // camera has not turned in that pass.
      g->shown = false;
      g->set_region(std::nullopt);
      continue;
    }
    if (turned || !g->shown) {
      g->sun_param = sun;
      g->shown = true;
    }
    const Layer* layer = layer_of(p);
    Vec2 off = layer ? layer->offset : Vec2{};
    Rect2 r = p->global_rect();
    // Grouping works in window pixels with the layer's offset added; the last loop undoes both.
    Rect2 pane{(r.x + off.x) * k, (r.y + off.y) * k, r.w * k, r.h * k};
    // Two pixels more than ROOM, so the copy covers the whole drawn rectangle with a small margin.
    Rect2 reach = pane.grown(36 * k);
    Heap* found = nullptr;
    for (Heap& h : heaps) {
      if (h.layer != layer) continue;
      Rect2 m = merge(h.rect, reach);
      // Sharing must not copy much more than separate copies would. Two 100 by 100 areas side by
      // side need 20000 against a limit of 25000 and merge; with a gap of 100 they need 30000 and
      // stay apart.
      if (area(m) > 1.25f * (h.summed + area(reach))) continue;
      // Overlapping panes need separate copies: one taken before the lower pane is drawn would
      // leave it missing behind the upper one.
      if (std::any_of(h.panes.begin(), h.panes.end(), [&](const Rect2& q) { return overlaps(q, pane); }))
        continue;
      found = &h;
      break;
    }
    if (found) {
      found->rect = merge(found->rect, reach);
      found->summed += area(reach);
      found->panes.push_back(pane);
      g->set_region(std::nullopt);
    } else {
      // The first pane in walk order makes the copy for its whole group.
      heaps.push_back({layer, reach, area(reach), {pane}, g});
    }
  }
  // Regions are set only now because a group's rectangle can grow with each pane that joins.
  for (Heap& h : heaps) {
    Vec2 off = h.layer ? h.layer->offset : Vec2{};
    h.first->set_region(Rect2{h.rect.x / k - off.x, h.rect.y / k - off.y, h.rect.w / k, h.rect.h / k});
  }
  copies = static_cast<int>(heaps.size());
}

}  // namespace kiv
