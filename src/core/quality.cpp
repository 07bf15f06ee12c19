// The ten quality levels and the adaptive render scale: what each level sets on the main view,
// the sun's shadows, the world and the scene, and the per-frame step that follows the measured
// GPU time.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/settings.h"
#include "main_node.h"
#include "phone.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/window.h"
#include "scene/lamps.h"
#include "scene/part_looks.h"
#include "scene/tree_.h"
#include "world/env.h"
#include "world/grass.h"
#include "world/mirror.h"
#include "world/view.h"
#include "world/world.h"

namespace kiv {

namespace {

// Table 1: the main view and the sun, by level.
struct ViewRow {
  Msaa msaa;
  bool fxaa;
  int anisotropy;
  float lod;
  EffectQuality ssao;
  int atlas;
  float shadow_distance;
  int cascades;
  float first_split;
  SoftShadows soft;
};
constexpr std::array<ViewRow, 10> kView = {{
    {Msaa::off, false, 4, 2.0f, EffectQuality::very_low, 1024, 90, 2, 0.22f, SoftShadows::hard},
    {Msaa::off, true, 4, 1.5f, EffectQuality::very_low, 2048, 120, 2, 0.22f, SoftShadows::hard},
    {Msaa::x2, false, 8, 1.25f, EffectQuality::very_low, 2048, 140, 2, 0.22f, SoftShadows::very_low},
    {Msaa::x2, false, 8, 1.1f, EffectQuality::very_low, 2048, 165, 2, 0.22f, SoftShadows::very_low},
    {Msaa::x2, false, 8, 1.0f, EffectQuality::very_low, 2048, 190, 2, 0.22f, SoftShadows::very_low},
    {Msaa::x2, false, 8, 1.0f, EffectQuality::very_low, 3072, 210, 2, 0.22f, SoftShadows::low},
    {Msaa::x2, false, 8, 1.0f, EffectQuality::low, 3072, 235, 2, 0.22f, SoftShadows::low},
    {Msaa::x2, false, 8, 1.0f, EffectQuality::low, 3072, 260, 2, 0.22f, SoftShadows::low},
    {Msaa::x2, false, 16, 0.9f, EffectQuality::low, 4096, 300, 2, 0.22f, SoftShadows::medium},
    {Msaa::x2, false, 16, 0.85f, EffectQuality::medium, 4096, 350, 4, 0.07f, SoftShadows::medium},
}};

// Table 2: the world and the scene, by level.
constexpr std::array<float, 10> kReach = {0.45f, 0.5f, 0.58f, 0.66f, 0.75f, 0.85f, 0.92f, 1.0f, 1.1f, 1.25f};

std::string os_name() {
  if (Settings::probe.os) return Settings::probe.os();
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__ANDROID__)
  return "android";
#elif defined(__EMSCRIPTEN__)
  return "web";
#else
  return "linux";
#endif
}

RenderServer* server() { return Settings::view_server(); }

// The graphics adapter's name as the renderer reports it, in lower case.
std::string adapter_name() {
  std::string name = Settings::probe.adapter ? Settings::probe.adapter() : Engine::gpu();
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

double refresh() {
  if (Settings::probe.refresh) return Settings::probe.refresh();
  return Engine::refresh_rate();
}

float view_width() {
  RenderServer* rs = server();
  return rs ? rs->viewport_size(rs->main_viewport()).x : 0;
}

float render_scale() {
  RenderServer* rs = server();
  return rs ? rs->viewport_render_scale(rs->main_viewport()) : 1;
}

void set_render_scale(float s) {
  if (RenderServer* rs = server()) rs->viewport_set_render_scale(rs->main_viewport(), s);
}

}  // namespace

RenderServer* Settings::view_server() {
  if (probe.render) return probe.render();
  return host ? Engine::render() : nullptr;
}

const std::vector<std::string>& Settings::LEVELS() {
  static const std::vector<std::string> levels = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  return levels;
}

bool Settings::is_igpu() {
  if (os_name() == "macos") return false;
  const std::string name = adapter_name();
  for (const char* word : {"intel", "iris", "uhd graphics", "radeon(tm) graphics", "radeon graphics",
                           "vega 8", "adreno", "mali", "powervr", "apple"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

bool Settings::is_software() {
  const std::string name = adapter_name();
  for (const char* word : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

int Settings::first() {
  if (Phone::here() || is_software()) return 0;
  const std::string os = os_name();
  if (os == "macos") return 7;
  const int fallback = is_igpu() ? 2 : 7;
  if (os != "windows") return fallback;
  ConfigFile file;
  if (!file.load(path())) return fallback;
  auto v = file.value("auto", "level10");
  if (!v) return fallback;
  double n = 0;
  if (auto* d = std::get_if<double>(&*v))
    n = *d;
  else if (auto* i = std::get_if<std::int64_t>(&*v))
    n = double(*i);
  else
    return fallback;
  if (!std::isfinite(n)) return fallback;
  return int(std::clamp(n, 0.0, 8.0));
}

double Settings::aim() {
  double r = refresh();
  if (!std::isfinite(r) || r <= 20) r = 60;
  const std::string fps = text("fps");
  if (fps == "screen") return r;
  char* end = nullptr;
  const double n = std::strtod(fps.c_str(), &end);
  if (!end || *end != '\0' || !std::isfinite(n) || n <= 0) return std::min(60.0, r);
  return std::min(n, r);
}

void Settings::update_mip_bias() {
  RenderServer* rs = server();
  if (!rs) return;
  const float scale = rs->viewport_render_scale(rs->main_viewport());
  ViewQuality q = rs->viewport_quality(rs->main_viewport());
  q.mip_bias = std::clamp(std::log2(std::max(scale, 0.25f)), -0.75f, 0.0f);
  rs->viewport_set_quality(rs->main_viewport(), q);
}

void Settings::apply_quality(bool choose_level) {
  if (choose_level) {
    const std::string q = text("quality");
    level = q == "auto" ? first() : parse_quality(q);
  }
  const std::string res = text("resolution");
  if (res != "auto") {
    set_render_scale(float(std::atof(res.c_str()) / 100));
  } else if (const float w = view_width(); w > 2560) {
    set_render_scale(std::min(render_scale(), std::max(0.75f, 2560 / w)));
  }
  update_mip_bias();
  draw();
}

bool Settings::soft_leaves_at(int level, int samples, bool phone) {
  return level >= 8 && samples >= 4 && !phone;
}

void Settings::draw() {
  level = std::clamp(level, 0, 9);
  const ViewRow& row = kView[std::size_t(level)];
  const bool phone = Phone::here();
  const float screen =
      probe.screen_scale ? probe.screen_scale() : (Engine::window() ? Engine::window()->pixel_scale() : 1.0f);
  const bool dense = screen >= 2.0f;
  // 2, 5 and 7 to 9: the main view and the shadows.
  int samples = 0;
  if (RenderServer* rs = server()) {
    ViewQuality q = rs->viewport_quality(rs->main_viewport());
    q.msaa = dense ? Msaa::off : row.msaa;
    samples = static_cast<int>(q.msaa);
    q.fxaa = dense ? level >= 1 : row.fxaa;
    // A software rasteriser filters anisotropically at many times the cost of everything else in
    // the frame (a textured sky alone took half a second a frame); it samples plainly instead.
    const bool software = is_software();
    q.anisotropy = software ? 1 : row.anisotropy;
    q.sharpness = 0.1f;
    // The lowest levels leave out the glow passes and refresh the sky's light twice a second or
    // so rather than every frame: on a software rasteriser each is a large share of the frame.
    q.glow = level >= 2;
    q.sky_light_every = level <= 1 ? 30 : 1;
    // The edge upscale and its sharpening are two passes over every output pixel, as dear there
    // as the shadows: the lowest level of a software rasteriser scales with one bilinear blit.
    q.upscale = software && level == 0 ? Upscale::bilinear : scaling;
    q.lod_threshold = row.lod;
    q.ssao = row.ssao;
    q.ssao_half_size = true;
    q.ssao_adaptive_target = 0.5f;
    q.ssao_blur_passes = 2;
    q.ssao_fade_from = 60;
    q.ssao_fade_to = 400;
    rs->viewport_set_quality(rs->main_viewport(), q);
    rs->set_shadow_quality({row.atlas, true, row.soft});
  }
  update_mip_bias();
  // 3, 4, 6 and 8: the world.
  World* world = probe.world ? probe.world() : host ? host->world : nullptr;
  if (world) {
    world->see(kReach[std::size_t(level)]);
    if (world->render) {
      PartLooks::of(world->render).scatter(level >= 3 && !phone);
      PartLooks::of(world->render).set_soft_leaves(soft_leaves_at(level, samples, phone));
    }
    world->focus(level >= 6);
    if (Env* env = world->environment()) {
      env->lofty = level >= 3;
      env->cloudy(env->cloud);
      env->occlusion(env->ao_strength, level >= 3 && !phone);
      env->shadows(row.shadow_distance, row.cascades, row.first_split, level >= 2);
    }
    // Grass follows the level unless the player switched it off.
    if (world->grass) world->grass->set_tier(text("grass") == "on" ? level : -1);
    // Indoor reflections from "3" on (phones have no reflection component).
    if (world->mirror) world->mirror->set_on(level >= 2);
  }
  // The lights' budget tier is the level; every viewport frame re-applies its multisampling.
  Lamps::quality = level;
  Tree_* tree = probe.tree ? probe.tree() : host ? host->dm : nullptr;
  if (tree)
    for (auto& [id, view] : tree->views)
      if (view) view->apply_quality(level, phone);
  // The phone's own tuning has the last word for the same level.
  if (phone && host) Phone::tune(*host, level);
}

void Settings::step_level(int by) {
  tight = heavy = 0;
  loose = by < 0 ? -60 : 0;
  const int next = std::clamp(level + by, 0, 8);
  if (os_name() != "windows") {
    level = next;
    draw();
    return;
  }
  // Windows keeps the running level and starts at the found one next time.
  ConfigFile file;
  if (file.load(path())) {
    auto v = file.value("auto", "level10");
    const double* d = v ? std::get_if<double>(&*v) : nullptr;
    if (d && *d == double(next)) return;
  }
  store(path(), "auto", "level10", double(next));
}

void Settings::fit(double dt) {
  if (!std::isfinite(dt) || dt < 0) return;
  const double k = 1 - std::exp(-4 * dt);
  double measured = probe.gpu_ms ? probe.gpu_ms() : 0;
  if (!probe.gpu_ms)
    if (RenderServer* rs = server()) measured = rs->backend().gpu_ms();
  if (!std::isfinite(measured) || measured < 0) measured = 0;
  gpu += (measured - gpu) * k;
  frame_dt += (dt * 1000 - frame_dt) * k;
  at += dt;
  if (at < 0.7 || gpu <= 0) return;
  double load = gpu;
  if (os_name() == "macos" && frame_dt > 0) load = std::min(gpu, frame_dt);
  at = 0;
  const double target = 820 / aim();
  const float s = render_scale();
  const bool adaptive = text("resolution") == "auto";
  if (adaptive) {
    const float w = view_width();
    const float top = w > 2560 ? std::min(1.0f, 2560 / w) : 1.0f;
    const float floor = level <= 1 ? 0.55f : 0.75f;
    float want = float(s * std::sqrt(target / std::max(load, 0.1)));
    // A view so wide that the top lies below the floor keeps to the top.
    want = std::min(std::max(want, std::min(floor, top)), top);
    if (want < 0.95f * s || want > 1.08f * s || (want == top && s < top)) {
      const float next = std::fabs(want - s) > 0.02f ? s + 0.7f * (want - s) : want;
      set_render_scale(next);
      update_mip_bias();
    }
  }
  if (text("quality") == "auto") {
    tight = load > 1.05 * target && (!adaptive || s <= 0.82f) ? tight + 1 : 0;
    loose = s >= 0.96f && load < 0.72 * target ? loose + 1 : 0;
    // A load several times the target is no matter of the scale: waiting for the scale to fall
    // and then for five evaluations costs minutes when each frame takes seconds. Two such
    // evaluations in a row (the second one sure to measure frames drawn at the present level)
    // step down at once, again and again until the load falls or the lowest level is reached.
    heavy = load >= HEAVY * target ? heavy + 1 : 0;
    if ((tight >= 5 || heavy >= 2) && level > 0)
      step_level(-1);
    else if (loose >= 10 && level < 8)
      step_level(+1);
  }
}

}  // namespace kiv
