/*
 * Converts light properties into render settings and keeps the number of lights and shadows within
 * limits set by a quality tier. A LightSetup goes through shine into a LampLight, which sync
 * copies to the render server. Each frame process passes the camera position to pass, which scans
 * part of list_ into candidates_; once the list is covered, end_pass chooses active_ by weight.
 * Large surface lights go to plates_ instead, and lay writes the nearest into a texture for
 * shaders. Lights and Lamps hold raw pointers to each other, so both destructors must undo the
 * link.
 */
#include "scene/lamps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "dev/dev_host.h"
#include "platform/render_server.h"
#include "scene/fx_values.h"
#include "scene/part_rules.h"

namespace kiv {
namespace {

using json = nlohmann::json;
constexpr float kPi = 3.14159265358979f;
constexpr float kDeg = kPi / 180.0f;

Basis turn(Vec3 axis, float angle) { return Basis::from_quat(Quat::from_axis_angle(axis, angle)); }

// The rotation that points a light's −z out of a face.
Basis face_turn(std::string_view face) {
  if (face == "Back") return turn({0, 1, 0}, kPi);
  if (face == "Left") return turn({0, 1, 0}, kPi / 2);
  if (face == "Right") return turn({0, 1, 0}, -kPi / 2);
  if (face == "Top") return turn({1, 0, 0}, kPi / 2);
  if (face == "Bottom") return turn({1, 0, 0}, -kPi / 2);
  // Front and unknown names keep −z. This has to agree with face_axis, since light_setup turns a
  // light with one and places it with the other.
  return {};
}

Vec3 face_axis(std::string_view face) {
  if (face == "Back") return {0, 0, 1};
  if (face == "Left") return {-1, 0, 0};
  if (face == "Right") return {1, 0, 0};
  if (face == "Top") return {0, 1, 0};
  if (face == "Bottom") return {0, -1, 0};
  return {0, 0, -1};
}

Vec3 absv(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

float luminance(Vec3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

bool wants_shadow(const LampLight& l) { return l.shadow && !l.ball; }

// The plate table as a texture: 4 × 8 texels of four floats, read exactly.
TextureData plate_texture(const std::vector<float>& cells) {
  TextureData d;
  d.format = TextureFormat::rgba32f;
  d.width = 4;
  d.height = Lamps::PLATES;
  // The texels hold positions and lengths, so colour conversion or filtering between neighbours
  // would corrupt them.
  d.srgb = false;
  d.filter = false;
  d.repeat = false;
  std::vector<std::uint8_t> bytes(cells.size() * sizeof(float));
  std::memcpy(bytes.data(), cells.data(), bytes.size());
  d.levels.push_back(std::move(bytes));
  return d;
}

}  // namespace

// ---- LampLight --------------------------------------------------------------------------------

LampLight::LampLight(bool spot) : Node3D(spot ? "SpotLight" : "PointLight"), spot_(spot) {}

LampLight::~LampLight() {
  // Leaving the lists comes first, so that no later pass follows a pointer to a freed light.
  if (lamps_) lamps_->drop(*this);
  if (rs_ && id_ != LightId::none) rs_->light_free(id_);
}

void LampLight::sync(RenderServer* rs) {
  if (!rs) return;
  // id_ belongs to the server that created it, so a light stays with its first server and calls
  // with another are ignored.
  if (rs_ && rs_ != rs) return;
  rs_ = rs;
  Light l;
  l.type = spot_ ? LightType::spot : LightType::omni;
  l.transform = inside_tree() ? global_transform() : transform();
  l.colour = colour;
  // The distance fade is multiplied in here and not stored in energy, which dim uses as its own
  // running state.
  l.energy = std::max(energy * far_k, 0.0f);
  l.range = std::max(range, 0.0f);
  l.attenuation = 0;
  l.spot_angle = cone;
  l.spot_attenuation = cone_edge;
  l.shadows = shadows;
  l.shadow_bias = 0.1f;
  l.cull_mask = layers;
  l.layers = view_layers;
  // std::max would let a NaN through, hence the separate finite check.
  l.specular = std::isfinite(specular) ? std::max(specular, 0.0f) : 0.0f;
  l.visible = shown && inside_tree();
  l.in_sky = false;
  if (id_ == LightId::none) {
    id_ = rs->light_create(rs->main_world(), l);
  } else {
    rs->light_set(id_, l);
  }
}

// ---- conversion -------------------------------------------------------------------------------

Lamps::Ball Lamps::ball(float reach, float angle, float wide) {
  reach = fx::finite(reach, 0);
  angle = fx::finite(angle, 0);
  wide = fx::finite(wide, 0);
  // Reach counts up to 26, with extra gain above 16. For reach 16, angle 90 and wide 1.2: open =
  // sin²(45°) = 0.5, s = 1 and bulk = 0, so offset is 8.8, range (4 + 3) × 1 = 7 and bright 0.18 +
  // 0.18 = 0.36. At angle 0 both open and s are 0, so bright is 0 too.
  float r = std::clamp(reach, 0.0f, 26.0f);
  float more = std::max(r - 16.0f, 0.0f);
  float s_half = std::sin(std::clamp(angle, 0.0f, 180.0f) * kDeg / 2);
  float open = s_half * s_half;
  float bulk = std::max(wide - 1.2f, 0.0f);
  float s = std::min(open * 20.0f, 1.0f);
  Ball b;
  b.offset = std::min(r * 0.55f, 12.5f);
  b.range = std::max((4 + 6 * open + 0.25f * bulk) * std::min(r / 16.0f, 1.0f) * (1 + more * 0.02f), 0.5f);
  b.bright = (0.18f * s + 0.36f * open + 0.04f * bulk * s) * (1 + more * 0.06f);
  return b;
}

float Lamps::weight(float e, Vec3 colour, float r, float distance) {
  e = std::max(fx::finite(e, 0), 0.0f);
  r = std::max(fx::finite(r, 0), 0.0f);
  distance = std::max(fx::finite(distance, 0), 0.0f);
  float lum = std::max(luminance({fx::finite(colour.x, 0), fx::finite(colour.y, 0), fx::finite(colour.z, 0)}), 0.0f);
  // Inside its own reach a light counts at full strength; beyond it the weight falls with the
  // square of distance. Energy 2, white, reach 10, seen from 20 gives 2 × (10 / 20)² = 0.5.
  float d = std::max(distance, r);
  if (d <= 0) return 0;  // a light of no reach weighs nothing, even at the eye
  float w = e * lum * (r / d) * (r / d);
  return std::isfinite(w) ? w : 0;
}

LightSetup Lamps::light_setup(std::string_view cls, const json& p, Vec3 parent_size) {
  LightSetup s;
  Vec3 c = prop_col(prop(p, "Color"), {1, 1, 1});
  // The squared channel is taken as linear light and stored sRGB-encoded: 0.5 becomes 0.25 linear,
  // stored as about 0.537. lay decodes it again with fx::linear.
  s.colour = {fx::srgb(c.x * c.x), fx::srgb(c.y * c.y), fx::srgb(c.z * c.z)};
  s.on = prop_bool(p, "Enabled", true);
  s.shadow = prop_bool(p, "Shadows", false);
  float range = std::max(fx::num(p, "Range", cls == "PointLight" ? 8.0f : 16.0f), 0.0f);
  float reach = std::min(range, 120.0f);
  float bright = std::max(fx::num(p, "Brightness", 1.0f), 0.0f);
  float power = bright * LAMP;
  float r = reach * 1.2f + 3;
  float angle = std::clamp(fx::num(p, "Angle", 90.0f), 0.0f, 180.0f);

  if (cls == "SurfaceLight") {
    std::string face = prop_name(prop(p, "Face"), "Front");
    Vec3 size = absv(parent_size.is_finite() ? parent_size : Vec3{1, 1, 1});
    bool side = face == "Left" || face == "Right";
    bool flat = face == "Top" || face == "Bottom";
    // The longer edge of the face: a side face spans z and y, a top or bottom x and z, a front or
    // back x and y.
    float wide = std::max(side ? size.z : size.x, flat ? size.z : size.y);
    // A small, short surface light becomes a ball floating in front of the face. Larger ones fall
    // through to the spot branch below.
    if (reach <= 30 && wide <= 12) {
      Ball b = ball(reach, angle, wide);
      Vec3 axis = face_axis(face);
      float extent = std::fabs(axis.dot(size));
      // extent / 2 gets from the part's centre to the face, then offset goes on outwards: 8.8 in
      // front of a part 2 deep gives 9.8.
      s.local.origin = axis * (b.offset + extent / 2);
      s.range = BEFORE + EDGE * b.range;
      s.specular = s.range / 2000;
      s.ball = true;
      s.power = bright * b.bright;
      return s;
    }
  }
  if (cls == "SpotLight" || cls == "SurfaceLight") {
    bool surface = cls == "SurfaceLight";
    s.spot = true;
    s.half = std::clamp(angle / 2 + 3, 1.0f, 89.0f);
    float edge = std::cos(s.half * kDeg);
    float d = reach * 0.3f;
    float lower = surface ? 0.9f : 0.25f;
    // half is at least 1°, so 1 − edge is not zero. A SpotLight of reach 60 and angle 90 has d =
    // 18 and half = 48°, so q is about 0.87 and power is scaled by q² = 0.76. Short reaches fall
    // to the lower limit.
    float q = std::clamp((d / std::sqrt(d * d + 30) - edge) / (1 - edge), lower, 1.0f);
    power *= surface ? q : q * q;
    std::string face = prop_name(prop(p, "Face"), "Front");
    s.local.basis = face_turn(face);
    if (surface) {
      Vec3 size = absv(parent_size.is_finite() ? parent_size : Vec3{1, 1, 1});
      // The size seen in the face's frame: x and y across the face, z along its normal.
      Vec3 in_face = absv(s.local.basis.transposed().xform(size));
      s.local.origin = face_axis(face) * (in_face.z / 2);
      // A face too large to pass for one point becomes a plate. This returns early, so the cone
      // power worked out above is not used for it.
      if (in_face.x > BIG || in_face.y > BIG) {
        Plate pl;
        pl.half = {in_face.x / 2, in_face.y / 2};
        pl.reach = reach;
        pl.open = std::cos(angle * kDeg / 2);
        pl.at = s.local;
        s.plate = pl;
        // From 1° up the power rises with the angle and levels off: the factor is about 0.22 at
        // 1°, 0.63 at 4° and 0.99 at 20°.
        s.power = angle >= 1 ? bright * PLATE * (1 - std::exp(-angle / 4)) : bright * PLATE;
        s.range = r;
        return s;
      }
    }
    s.range = r;
    s.cone_edge = surface ? 0.57f : 1.0f;
    s.power = power;
    return s;
  }
  // Point lights end here, as does a class name that matched neither branch.
  s.range = r;
  s.power = power;
  return s;
}

// ---- the budget -------------------------------------------------------------------------------

int Lamps::quality = 7;

Lamps::Lamps(RenderServer* rs)
    : Node3D("Lamps"), rs_(rs), tier_(std::clamp(quality, 0, 9)), table_(std::size_t(4 * 4 * PLATES), 0.0f) {}

Lamps::~Lamps() {
  // Lights may outlive this node; without the reset their destructors would call drop on a
  // destroyed object. candidates_ is filled from list_, so it needs no turn of its own.
  for (auto* v : {&list_, &active_, &plates_})
    for (LampLight* l : *v) l->lamps_ = nullptr;
  if (rs_ && texture_ != TextureId::none) rs_->texture_free(texture_);
}

void Lamps::enter_tree() {
  if (!rs_) return;
  if (texture_ == TextureId::none) texture_ = rs_->texture_create(plate_texture(table_));
  // A failed set means the parameter does not exist yet, so it is added. rows_ goes back to 0 to
  // match the count just sent.
  if (!rs_->global_param_set("plates", texture_)) rs_->global_param_add("plates", ValueType::sampler2d, texture_);
  if (!rs_->global_param_set("plates_n", 0)) rs_->global_param_add("plates_n", ValueType::int_, 0);
  rows_ = 0;
}

void Lamps::hide(LampLight& l) {
  l.shown = false;
  l.sync(rs_);
}

void Lamps::shine(LampLight& l, const LightSetup& s) {
  l.on = s.on;
  l.colour = s.colour;
  // e is the full strength and k the share granted by end_pass; energy is what is shown now.
  l.e = std::max(fx::finite(s.power, 0), 0.0f);
  l.energy = l.e * l.k;
  l.shadow = s.shadow;
  l.half = s.half;
  l.ball = s.ball;
  l.range = std::max(fx::finite(s.range, 0), 0.0f);
  l.cone_edge = s.cone_edge;
  l.set_transform(s.local);
  // Has to follow the assignments above, because plate replaces the range, cone edge and layers.
  if (s.plate) {
    plate(l, *s.plate);
  } else if (l.plate) {
    plate_off(l);
  }
  fade(l);
  l.sync(rs_);
}

void Lamps::add(LampLight& l) {
  l.lamps_ = this;
  // Starts hidden until end_pass selects it. Adding a light twice does not list it twice.
  l.shown = false;
  if (std::find(list_.begin(), list_.end(), &l) == list_.end()) list_.push_back(&l);
  fade(l);
  l.sync(rs_);
}

void Lamps::drop(LampLight& l) {
  auto erase = [&](std::vector<LampLight*>& v) { v.erase(std::remove(v.begin(), v.end(), &l), v.end()); };
  auto at = std::find(list_.begin(), list_.end(), &l);
  // scan_ indexes the next light to scan. Removing one before it shifts the rest down, so without
  // this step a light would be skipped: at scan_ 5, dropping index 2 moves the next light to 4.
  if (at != list_.end() && std::size_t(at - list_.begin()) < scan_) --scan_;
  erase(list_);
  erase(active_);
  erase(candidates_);
  bool was_plate = std::find(plates_.begin(), plates_.end(), &l) != plates_.end();
  erase(plates_);
  if (was_plate) relay_ = true;
  l.lamps_ = nullptr;
}

void Lamps::set_tier(int t) {
  tier_ = std::clamp(t, 0, 9);
  // Updates distances, shadows and cones at once; which lights are shown changes at the next
  // end_pass.
  for (LampLight* l : list_) fade(*l);
}

void Lamps::fade(LampLight& l) {
  float far = FAR[std::size_t(tier_)];
  // The fade takes the last 30 % of the reach: for a reach of 100 it runs from 70 to 100.
  l.distance_fade_begin = far * 0.7f;
  l.distance_fade_length = far * 0.3f;
  l.shadow_fade = far * 0.35f;
  l.shadows = l.shadow && tier_ >= 2 && !l.ball;
  if (l.spot() && !l.plate) l.cone = l.shadows ? std::min(l.half, 80.0f) : l.half;
}

void Lamps::dim(LampLight& l, double dt) {
  float target = l.e * l.k;
  // A full change takes about a third of a second: with e = 2 and dt = 1/60 the step is 0.1, so 20
  // frames. The min and max below stop it overshooting.
  float step = std::max(l.e, l.energy) * float(dt) * 3;
  if (l.energy < target) {
    l.energy = std::min(l.energy + step, target);
  } else {
    l.energy = std::max(l.energy - step, target);
  }
}

void Lamps::plate(LampLight& l, const Plate& p) {
  l.plate = p;
  l.layers = PLAIN;
  l.range = p.reach * 1.2f + 3;
  l.cone = 85;
  l.cone_edge = 0.3f;
  l.shadows = false;
  if (std::find(plates_.begin(), plates_.end(), &l) == plates_.end()) plates_.push_back(&l);
  auto erase = [&](std::vector<LampLight*>& v) { v.erase(std::remove(v.begin(), v.end(), &l), v.end()); };
  // The light leaves the ordinary scan with the same scan_ correction as in drop, but keeps lamps_
  // so that its destructor still removes it from plates_.
  auto at = std::find(list_.begin(), list_.end(), &l);
  if (at != list_.end() && std::size_t(at - list_.begin()) < scan_) --scan_;
  erase(list_);
  erase(active_);
  erase(candidates_);
  l.lamps_ = this;
  hide(l);
  relay_ = true;
}

void Lamps::plate_off(LampLight& l) {
  plates_.erase(std::remove(plates_.begin(), plates_.end(), &l), plates_.end());
  relay_ = true;
  // Must be cleared before add, whose fade call leaves a plate's cone alone.
  l.plate.reset();
  l.layers = 0xFFFFFFFF;
  add(l);
}

void Lamps::pass(Vec3 eye, double dt) {
  // rows_ > 0 keeps this running after the last plate has gone, so that lay can bring the count
  // back to 0.
  if (!plates_.empty() || rows_ > 0) {
    lay_age_ += dt;
    // Lays again on a change, after half a unit of camera movement, or every 0.1 s, which picks up
    // plates whose parts move.
    if (relay_ || !laid_at_ || laid_at_->distance_to(eye) > 0.5f || lay_age_ >= 0.1) {
      laid_at_ = eye;
      lay_age_ = 0;
      relay_ = false;
      lay(eye);
    }
  }
  if (list_.empty()) return;
  // Runs backwards so that erasing does not shift entries still to be visited.
  for (std::size_t i = active_.size(); i-- > 0;) {
    LampLight* l = active_[i];
    if (!l->inside_tree() || !l->visible_in_tree()) {
      active_.erase(active_.begin() + std::ptrdiff_t(i));
      hide(*l);
      continue;
    }
    dim(*l, dt);
  }
  // Spreads a long list over about 12 frames: 1200 lights take 100 a frame, while 64 or fewer are
  // done in one.
  std::size_t step = std::max<std::size_t>(64, list_.size() / 12);
  float far = FAR[std::size_t(tier_)];
  for (std::size_t n = 0; n < step && scan_ < list_.size(); ++n) {
    LampLight* l = list_[scan_++];
    if (!l->on || !l->inside_tree()) {
      hide(*l);
      continue;
    }
    float r = l->range;
    float dist = l->global_transform().origin.distance_to(eye);
    // A position that is not finite is placed past the limit, so the test below hides the light.
    if (!std::isfinite(dist)) dist = far * 2 + r;
    float d = std::max(dist, r);
    // Distance is counted from the edge of the light's range, so a wide light stays a candidate
    // for longer.
    if (d - r > far) {
      hide(*l);
      continue;
    }
    l->w = weight(l->e, l->colour, r, dist);
    l->specular = l->ball ? r / 2000 : std::max(r / 200, 0.03f) + (open_sky(l->global_transform().origin) ? 1.0f : 0.0f);
    candidates_.push_back(l);
  }
  if (scan_ >= list_.size()) end_pass();
  for (LampLight* l : active_) {
    // Far lights fade out over the last 30 % of the tier's reach instead of popping.
    float d = l->global_transform().origin.distance_to(eye);
    float k = l->distance_fade_length > 0 ? 1 - (d - l->distance_fade_begin) / l->distance_fade_length : 1;
    l->far_k = std::isfinite(k) ? std::clamp(k, 0.0f, 1.0f) : 0.0f;
    l->sync(rs_);
  }
}

bool Lamps::open_sky(Vec3 p) const {
  if (!sky_open) return false;
  const float here = sky_open(p), below = sky_open(p - Vec3{0, 4.5f, 0});
  // Both must pass (not their minimum): NaN compares false, so a broken answer counts as covered.
  return here > 0.9f && below > 0.9f;
}

void Lamps::end_pass() {
  std::size_t most = std::size_t(MOST[std::size_t(tier_)]);
  int shadowy = 0;
  for (LampLight* l : candidates_) shadowy += wants_shadow(*l) ? 1 : 0;
  // Sorting is skipped when the order cannot matter: everything fits and at most one light wants a
  // shadow.
  if (candidates_.size() > most || shadowy > 1)
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const LampLight* a, const LampLight* b) { return a->w > b->w; });
  // The weight of the heaviest light left out. The sort above has run whenever this index exists.
  float cut = candidates_.size() > most ? candidates_[most]->w : 0.0f;
  active_.clear();
  lit_shadows = 0;
  int used = 0;
  int budget = SHADOW_BUDGET[std::size_t(tier_)];
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    LampLight* l = candidates_[i];
    bool show = i < most;
    // Lights just above the cut are dimmed so that changing places does not pop: with cut 1, a
    // weight of 1.1 gets k = 0.4 and 1.25 or more gets 1. dim then moves the energy there
    // gradually.
    l->k = cut > 0 ? std::clamp((l->w / cut - 1) / 0.25f, 0.0f, 1.0f) : 1.0f;
    if (!show) {
      hide(*l);
      continue;
    }
    bool shadows = false;
    if (wants_shadow(*l) && tier_ >= 2) {
      int cost = l->spot() ? 1 : 3;
      // A light too costly for what is left does not end the search: a later spot at cost 1 can
      // still fit after a point light at cost 3 did not.
      if (used + cost <= budget) {
        used += cost;
        ++lit_shadows;
        shadows = true;
      }
    }
    l->shadows = shadows;
    if (l->spot() && !l->plate) l->cone = shadows ? std::min(l->half, 80.0f) : l->half;
    l->shown = true;
    active_.push_back(l);
  }
  scan_ = 0;
  candidates_.clear();
}

void Lamps::lay(Vec3 eye) {
  struct Seen {
    LampLight* l;
    Transform3D t;
    Vec3 q;
    float d;
  };
  std::vector<Seen> seen;
  float far = FAR[std::size_t(tier_)];
  for (LampLight* l : plates_) {
    hide(*l);
    if (!l->on || !l->inside_tree() || l->energy <= 0 || !l->plate) continue;
    const Plate& p = *l->plate;
    Node3D* up = dynamic_cast<Node3D*>(l->parent());
    Transform3D t = (up ? up->global_transform() : Transform3D{}) * p.at;
    Vec3 q = t.affine_inverse().xform(eye);
    // How far the eye lies outside the plate's lit box, per axis: the half sizes across and from 0
    // to −reach in z. Inside the box it is 0; with half.x = 5 and q.x = 8 the x part is 3.
    Vec3 out{std::max({-p.half.x - q.x, 0.0f, q.x - p.half.x}), std::max({-p.half.y - q.y, 0.0f, q.y - p.half.y}),
             std::max({-p.reach - q.z, 0.0f, q.z})};
    float d = out.length();
    if (std::isfinite(d) && d < far * 1.5f) seen.push_back({l, t, q, d});
  }
  std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.d < b.d; });
  std::size_t take = tier_ >= 5 ? 8 : 4;
  float end = far * 1.5f;
  // The first plate left out sets the end of the fade, so a plate is dark by the time another
  // takes its row. With end 100, a plate at 85 gets about half its light.
  if (seen.size() > take) end = std::min(end, seen[take].d);
  seen.resize(std::min(seen.size(), take));
  std::fill(table_.begin(), table_.end(), 0.0f);
  int n = 0;
  for (const Seen& s : seen) {
    const Plate& p = *s.l->plate;
    float* row = table_.data() + std::size_t(n) * 16;
    Vec3 x = s.t.basis.column(0).normalized();
    Vec3 y = s.t.basis.column(1);
    // Removes the part of y along x, so the axes stay perpendicular even under a skewed parent.
    y = (y - x * x.dot(y)).normalized();
    float fadeout = std::clamp((end - s.d) / (end * 0.3f + 0.01f), 0.0f, 1.0f);
    Vec3 c{fx::linear(s.l->colour.x), fx::linear(s.l->colour.y), fx::linear(s.l->colour.z)};
    c = c * (s.l->energy * fadeout);
    // One row is four texels: origin and reach, the half-width vector and its length, the
    // half-height vector and its length, then linear colour and the cosine of half the opening
    // angle.
    float cells[16] = {s.t.origin.x, s.t.origin.y, s.t.origin.z, p.reach,
                       x.x * p.half.x, x.y * p.half.x, x.z * p.half.x, p.half.x,
                       y.x * p.half.y, y.y * p.half.y, y.z * p.half.y, p.half.y,
                       c.x, c.y, c.z, p.open};
    std::memcpy(row, cells, sizeof cells);
    if (n < 3) {
      // The stock materials do not read the table: the nearest plates light them as spots
      // standing at the point of the plate nearest the camera.
      Transform3D near = p.at;
      // The eye's position clamped to the plate, in the parent's space, since set_transform takes
      // a local transform.
      near.origin = p.at.xform({std::clamp(s.q.x, -p.half.x, p.half.x), std::clamp(s.q.y, -p.half.y, p.half.y), 0});
      s.l->set_transform(near);
      s.l->shown = true;
      s.l->sync(rs_);
    }
    ++n;
  }
  // Compares with the last upload, so a still scene sends nothing. With no plates left, just the
  // count below changes.
  if (n > 0 && table_ != sent_) {
    sent_ = table_;
    uploaded = table_.size() * sizeof(float);
    if (rs_ && texture_ != TextureId::none) rs_->texture_update(texture_, plate_texture(table_));
  }
  if (n != rows_) {
    rows_ = n;
    if (rs_) rs_->global_param_set("plates_n", n);
  }
}

void Lamps::process(double dt) {
  // quality is shared and may change at run time, so the tier is compared here each frame.
  if (std::clamp(quality, 0, 9) != tier_) set_tier(quality);
  if (!rs_) return;
  const Camera* cam = rs_->viewport_camera(rs_->main_viewport());
  // Without a camera there is no eye to measure from, so scanning and fading pause.
  if (!cam) return;
  auto t0 = std::chrono::steady_clock::now();
  pass(cam->transform.origin, dt);
  if (DevHost::perf_on)
    DevHost::perf_add("lamps", std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace kiv
