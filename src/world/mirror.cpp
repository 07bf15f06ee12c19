/*
 * Runs the capture and fading of indoor reflections as a small state machine advanced by `step`.
 * `process` feeds it the main camera's position; `step` finishes a running capture, moves the
 * fades, and about four times a second looks for a reason to capture again. `now` names the plate
 * captured last, `mix_` how far the picture has faded over to it, and `full` the overall strength.
 * An empty `at` means there is no room, which makes `full` sink to 0. Changes to the fades reach
 * the shaders through `publish`.
 */
#include "world/mirror.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "dev/dev_host.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/render_server.h"
#include "scene/lamps.h"
#include "world/env.h"
#include "world/seen.h"
#include "world/world.h"

namespace kiv {
namespace {

constexpr float kTurn = 0.35f;  // radians either side of a horizontal wall probe
constexpr float kStep = 4.0f;   // step of the indoor walk along a direction
constexpr float kLampReach = 60.0f;

Vec3 turned(Vec3 d, float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {d.x * c + d.z * s, d.y, -d.x * s + d.z * c};
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

Mirror::Mirror(World* world, RenderServer* rs) : Node3D("Mirror"), world_(world), rs_(rs) {
  set_process(true);
  if (rs_) serial_ = rs_->serial();
  ray = [this](Vec3 a, Vec3 b) { return world_ ? world_->ray(a, b) : -1.0f; };
  open = [](Vec3 p) { return Seen::light(p); };
  measure = [this](Vec3 p) {
    std::array<float, 3> m{};
    if (world_ && world_->env) {
      m[0] = world_->env->tint.x;
      m[1] = world_->env->sun_energy;
    }
    if (Lamps* l = lamps()) {
      for (LampLight* lamp : l->list()) {
        if (!lamp || !lamp->shown) continue;
        const Vec3 o = lamp->inside_tree() ? lamp->global_transform().origin : lamp->transform().origin;
        // The weight falls evenly to 0 at `kLampReach`: a lamp of energy 2 at distance 15 adds 2 *
        // (1 - 15 / 60) = 1.5.
        m[2] += lamp->energy * std::max(0.0f, 1.0f - o.distance_to(p) / kLampReach);
      }
    }
    return m;
  };
  // The parameters must be registered before `make_rig` sets them.
  start(rs_);
  make_rig();
}

Mirror::~Mirror() {
  // The server may have gone first, so its serial is checked before any call. The parameters let
  // go of the plates before the viewports behind them are freed.
  if (!rs_ || !RenderServer::alive(rs_, serial_)) return;
  rs_->global_param_set("room_a", TextureId::none);
  rs_->global_param_set("room_b", TextureId::none);
  rs_->global_param_set("room_mix", Float2{});
  for (ViewportId v : plates)
    if (v != ViewportId::none) rs_->viewport_free(v);
}

void Mirror::start(RenderServer* rs) {
  if (!rs || !std::holds_alternative<std::monostate>(rs->global_param("room_mix"))) return;
  rs->global_param_add("room_mix", ValueType::vec2, Float2{});
  rs->global_param_add("room_a", ValueType::sampler2d, TextureId::none);
  rs->global_param_add("room_b", ValueType::sampler2d, TextureId::none);
}

void Mirror::set_lamps(Lamps* lamps) {
  lamps_ = lamps;
  lamps_life_ = lamps ? lamps->lifetime() : LifetimeRef{};
}

Lamps* Mirror::lamps() { return lamps_ && !lamps_life_.expired() ? lamps_ : nullptr; }

void Mirror::make_rig() {
  if (!rs_) return;
  for (int i = 0; i < 2; ++i) {
    ViewportId v = rs_->viewport_create(4 * SIDE, SIDE, rs_->main_world());
    // The slot stays `none`, which the other methods test before they touch a plate.
    if (v == ViewportId::none) continue;
    plates[i] = v;
    rs_->viewport_set_panorama(v, true);
    // Shiny materials read the plate as light and the main view then tone-maps and grades the
    // whole picture: the plate itself keeps linear HDR light, untouched by either.
    rs_->viewport_set_hdr(v, true);
    rs_->viewport_set_active(v, false);
    // The plate is small and blurred by rough surfaces: coarse levels of detail do.
    ViewQuality q = rs_->viewport_quality(v);
    q.lod_threshold = DETAIL;
    rs_->viewport_set_quality(v, q);
    Camera c;
    c.cull_mask = ROOM;
    c.near = 0.05f;
    c.far = probe.far;
    rs_->viewport_set_camera(v, c);
    rs_->global_param_set(i == 0 ? "room_a" : "room_b", rs_->viewport_texture(v));
  }
  publish();
}

bool Mirror::rendering(int plate) const { return plate >= 0 && plate < 2 && active_[plate]; }

void Mirror::set_on(bool on) {
  if (on == on_) return;
  on_ = on;
  if (!on_) drop();
}

// `taken` is kept, so switching on again does not repeat the warm-up capture.
void Mirror::drop() {
  full = 0;
  mix_ = 1;
  left = 0;
  at.reset();
  probe.shown = false;
  for (int i = 0; i < 2; ++i) {
    active_[i] = false;
    if (rs_ && plates[i] != ViewportId::none) rs_->viewport_set_active(plates[i], false);
  }
  publish();
}

void Mirror::publish() {
  // x is the weight of plate 1, so it runs backwards when plate 0 is the new one: at `mix_` 0.25
  // it is 0.75, still mostly the old picture.
  const float x = now == 1 ? mix_ : 1 - mix_;
  if (rs_ && RenderServer::alive(rs_, serial_)) rs_->global_param_set("room_mix", Float2{x, full});
}

float Mirror::wall(Vec3 a, Vec3 dir) const {
  const float d = ray ? ray(a, a + dir * FAR) : -1.0f;
  // A miss or a broken distance counts as `FAR`, so callers always get a finite number.
  return d < 0 || !std::isfinite(d) ? FAR : d;
}

float Mirror::extent(Vec3 p, Vec3 dir) const {
  std::array<float, 3> d{};
  int n = 0;
  if (dir.y == 0) {
    // The cosine projects the slanted probes back onto `dir`. Taking the median lets one ray
    // escape through a doorway: 5, 6 and 75 give 6.
    for (float a : {0.0f, kTurn, -kTurn}) d[std::size_t(n++)] = wall(p, turned(dir, a)) * std::cos(a);
  } else {
    d[std::size_t(n++)] = wall(p, dir);
  }
  std::sort(d.begin(), d.begin() + n);
  const float value = d[std::size_t(n / 2)];
  float out = 0;
  for (float s = 0; s < value; s += kStep) {
    // The last covered sample decides, so a skylight on the way does not end the room. With a wall
    // at 10 and cover at 0 and 4 but not at 8, the result is 8.
    if (open && open(p + dir * s) < INSIDE) out = std::min(s + kStep, value);
  }
  return out;
}

Vec3 Mirror::middle(Vec3 p) const {
  for (int pass = 0; pass < 2; ++pass) {
    // Half the difference of opposite extents leads to the centre: 10 one way and 4 the other
    // means moving 3. The second pass measures again from the new point.
    const Vec3 off{(extent(p, WAYS[0]) - extent(p, WAYS[1])) / 2,
                   (extent(p, WAYS[4]) - extent(p, WAYS[5])) / 2,
                   (extent(p, WAYS[2]) - extent(p, WAYS[3])) / 2};
    const float len = off.length();
    // Also keeps the division by `len` below away from zero.
    if (len < 0.5f || !std::isfinite(len)) break;
    const float h = ray ? ray(p, p + off) : -1.0f;
    if (h < 0 || !std::isfinite(h)) {
      p = p + off;
    } else {
      // Stops 1.5 short of an obstacle, or halfway when it is closer than 3: a hit at 10 moves
      // 8.5, a hit at 2 moves 1.
      p = p + off / len * std::max(h - 1.5f, h / 2);
    }
  }
  return p;
}

bool Mirror::moved(Vec3 m, Vec3 camera) const {
  if (!at) return true;
  const float d = m.distance_to(*at);
  if (d > 8) return true;
  // Between 3 and 8 the old point is given up only if something now blocks the view from the
  // camera to it.
  return d > 3 && ray && ray(camera, *at) >= 0;
}

bool Mirror::changed() const {
  if (!at) return false;
  for (std::size_t i = 0; i < WAYS.size(); ++i) {
    if (std::abs(wall(*at, WAYS[i]) - walls[i]) > 3) return true;
  }
  if (!measure) return false;
  const std::array<float, 3> now_lit = measure(*at);
  for (std::size_t i = 0; i < 3; ++i) {
    // The small constant keeps tiny changes near zero from counting. From 1.0 to 1.3 is no change
    // (0.3 against 0.345), to 1.4 is one (0.4 against 0.37).
    if (std::abs(now_lit[i] - lit[i]) > 0.25f * std::max(now_lit[i], lit[i]) + 0.02f) return true;
  }
  return false;
}

void Mirror::light_up() {
  if (!rs_) return;
  auto add_room = [&](LightId id) {
    if (id == LightId::none) return;
    if (const Light* l = rs_->light(id); l && !(l->layers & ROOM)) {
      Light copy = *l;
      copy.layers |= ROOM;
      rs_->light_set(id, copy);
    }
  };
  if (world_ && world_->env) add_room(world_->env->sun);
  if (Lamps* l = lamps()) {
    for (LampLight* lamp : l->list()) {
      if (!lamp) continue;
      lamp->view_layers |= ROOM;
      add_room(lamp->light_id());
    }
  }
}

void Mirror::capture(Vec3 m) {
  at = m;
  wait = REST;
  left = STEPS;
  // The older plate is overwritten, and with `mix_` at 0 the picture shown so far keeps its full
  // weight while the new one renders.
  now = 1 - now;
  mix_ = 0;
  ++taken;
  float longest = 0;
  for (std::size_t i = 0; i < WAYS.size(); ++i) {
    walls[i] = wall(m, WAYS[i]);
    longest = std::max(longest, walls[i]);
  }
  lit = measure ? measure(m) : std::array<float, 3>{};
  // A longest distance of 30 gives 45, raised to 60.
  probe.far = std::clamp(1.5f * longest, 60.0f, 200.0f);
  light_up();
  probe.at = m;
  probe.shown = true;
  active_[now] = true;
  if (rs_ && plates[now] != ViewportId::none) {
    Camera c;
    c.transform.origin = m;
    c.cull_mask = ROOM;
    c.fov = 90;
    c.near = 0.05f;
    c.far = probe.far;
    rs_->viewport_set_camera(plates[now], c);
    rs_->viewport_set_active(plates[now], true);
  }
  publish();
}

void Mirror::process(double dt) {
  if (!rs_ || !RenderServer::alive(rs_, serial_)) return;
  const Camera* cam = rs_->viewport_camera(rs_->main_viewport());
  if (!cam) return;
  const std::uint64_t began = DevHost::perf_on ? Clock::ticks_usec() : 0;
  step(cam->position(), dt);
  if (DevHost::perf_on) DevHost::perf_add("mirror", double(Clock::ticks_usec() - began));
}

void Mirror::step(Vec3 eye, double dt) {
  if (!on_ || !finite(eye)) return;
  const float t = std::isfinite(dt) && dt > 0 ? float(dt) : 0.0f;
  wait -= t;
  look -= t;
  // The first frame has no earlier position to compare with, and the floor on the time avoids
  // dividing by zero.
  const float pace = first_frame_ ? 0.0f : was.distance_to(eye) / std::max(t, 0.001f);
  first_frame_ = false;
  was = eye;

  if (left > 0) {
    --left;
    // The fades wait until the plate has had all its frames.
    if (left > 0) return;
    if (taken == 1) at.reset();  // the first capture only warms the rig
    probe.shown = false;
    active_[now] = false;
    if (rs_ && plates[now] != ViewportId::none) rs_->viewport_set_active(plates[now], false);
    // With nothing visible there is no old picture to fade from; only the strength has to rise.
    if (full == 0) mix_ = 1;
  }

  const float target = at ? 1.0f : 0.0f;
  // Standing still, a fade takes half a second; at 16 units a second the rate doubles to 4, and it
  // never exceeds 8.
  const float rate = t * (2 + std::min(pace / 8, 6.0f));
  if (mix_ < 1 || full != target) {
    mix_ = std::min(1.0f, mix_ + rate);
    full = full < target ? std::min(target, full + rate) : std::max(target, full - rate);
    publish();
  }

  if (taken == 0) {
    capture(eye);
    return;
  }
  // A capture during a cross-fade would overwrite the plate still being faded out.
  if (look > 0 || mix_ < 1) return;
  look = 0.25f;

  if (open && open(eye) > 0.95f) {
    // Stepping outside keeps the room until the camera is `AWAY` from it, so a short trip needs no
    // new capture.
    if (at && eye.distance_to(*at) > AWAY) at.reset();
    return;
  }
  // The search for the middle casts many rays, so it is repeated only after moving more than 2
  // units or while there is no room.
  if (!stood || eye.distance_to(*stood) > 2 || !at) {
    stood = eye;
    const Vec3 m = middle(eye);
    if ((!at || moved(m, eye)) && (!open || open(m) < INSIDE)) {
      capture(m);
      return;
    }
  }
  // Only this refresh of the same room waits for `REST`; a new room is captured without that
  // delay.
  if (at && wait <= 0 && changed()) capture(*at);
}

}  // namespace kiv
