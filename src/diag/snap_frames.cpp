/*
 * Turns the raw measurements of single frames into stored samples, then condenses those into the
 * JSON objects of a snapshot. add() does the splitting and clamping once, so the const methods
 * only read finished samples. own() feeds separate fields that motion() reports, and its calls
 * must come in time order. frame() takes the culprit text ready-made, while means() supplies the
 * figures it is weighed from.
 */
#include "diag/snap_frames.h"

#include <algorithm>
#include <cmath>

namespace kiv {

using nlohmann::ordered_json;

void SnapFrames::add(const Raw& r) {
  Sample s{};
  s.frame = r.frame;
  s.script = r.script;
  // Each sub-timer takes what it grew by, never more than is left of the script time.
  double left = std::max(r.script, 0.0);
  for (std::size_t i = 0; i < SUBS.size(); ++i) {
    // The order of SUBS decides who takes first: with script 10 and growths 4, 8, 1 the samples
    // get 4, 6, 0 and the scene gets nothing.
    s.subs[i] = std::min(std::max(r.subs[i], 0.0), left);
    left -= s.subs[i];
  }
  s.scene = std::max(left, 0.0);
  left = s.scene;
  for (std::size_t i = 0; i < SCENE.size(); ++i) {
    s.parts[i] = std::min(std::max(r.scene[i], 0.0), left);
    left -= s.parts[i];
  }
  // What the named parts leave goes into the extra last slot: a scene of 3 ms with parts 1 and 0.5
  // leaves 1.5.
  s.parts[SCENE.size()] = std::max(left, 0.0);
  s.draw_cpu = r.draw_cpu;
  s.gpu = r.gpu;
  s.visible = r.visible;
  s.shadow = r.shadow;
  s.prims = r.prims;
  const auto& ms = r.phases.ms;
  s.os = ms[PhaseClock::os];
  // Physics already contains the step, which is also kept on its own below; adding the two would
  // count it twice.
  s.physics = ms[PhaseClock::phys] + ms[PhaseClock::step];
  s.step = ms[PhaseClock::step];
  s.ticks = r.phases.ticks;
  s.signals = ms[PhaseClock::signals];
  s.assets = ms[PhaseClock::assets];
  s.deferred = ms[PhaseClock::deferred];
  s.render = ms[PhaseClock::render];
  s.setup = r.setup;
  s.views = r.views;
  // The part of render that the three other timers don't explain: 8 less 1, 3 and 0.5 is 3.5.
  // Where they add up to more than render, it stays 0.
  s.wait = std::max(s.render - r.setup - r.draw_cpu - r.views, 0.0);
  frames_.push_back(s);
}

void SnapFrames::own(double t, const Own& o) {
  driving_ = driving_ || o.driving;
  seated_ = seated_ || o.seated;
  // A sample without a position still sets the flags but leaves distance and time alone, so the
  // next position is joined to the last known one by a straight line.
  if (!o.pos) return;
  // Height (index 1) is left out: going from (0, 0, 0) to (3, 5, 4) adds 5.
  if (last_pos_) walked_ += std::hypot((*o.pos)[0] - (*last_pos_)[0], (*o.pos)[2] - (*last_pos_)[2]);
  last_pos_ = o.pos;
  if (!first_t_) first_t_ = t;
  last_t_ = t;
}

namespace {

template <class F>
double mean_of(const auto& frames, F f) {
  if (frames.empty()) return 0;
  double sum = 0;
  for (const auto& s : frames) sum += f(s);
  return SnapStats::round(sum / double(frames.size()), 2);
}

template <class F>
std::vector<double> list_of(const auto& frames, F f) {
  std::vector<double> out;
  out.reserve(frames.size());
  for (const auto& s : frames) out.push_back(f(s));
  return out;
}

}  // namespace

SnapStats::Means SnapFrames::means() const {
  SnapStats::Means m;
  m.frame = SnapStats::of(list_of(frames_, [](const Sample& s) { return s.frame; })).mean;
  m.script = mean_of(frames_, [](const Sample& s) { return s.script; });
  m.gpu = mean_of(frames_, [](const Sample& s) { return s.gpu; });
  m.draw = mean_of(frames_, [](const Sample& s) { return s.draw_cpu; });
  for (std::size_t i = 0; i < SUBS.size(); ++i)
    m.shares[i] = mean_of(frames_, [i](const Sample& s) { return s.subs[i]; });
  // The scene fills the last slot, so the shares follow the order of SnapStats::SHARE_NAMES; a
  // change to SUBS must be matched there.
  m.shares[SUBS.size()] = mean_of(frames_, [](const Sample& s) { return s.scene; });
  return m;
}

ordered_json SnapFrames::frame(double engine_fps, const std::string& culprit) const {
  const auto ft = SnapStats::of(list_of(frames_, [](const Sample& s) { return s.frame; }));
  const auto gpu = SnapStats::of(list_of(frames_, [](const Sample& s) { return s.gpu; }));
  ordered_json f;
  // A mean of 16.67 ms gives 60.0. Without samples the mean is 0, and this test also prevents the
  // division by it.
  f["fps"] = ft.mean > 0.1 ? SnapStats::round(1000 / ft.mean, 1) : SnapStats::round(engine_fps, 1);
  f["p50"] = ft.p50;
  f["p95"] = ft.p95;
  f["max"] = ft.max;
  f["script"] = mean_of(frames_, [](const Sample& s) { return s.script; });
  for (std::size_t i = 0; i < SUBS.size(); ++i)
    f[std::string(SUBS[i])] = mean_of(frames_, [i](const Sample& s) { return s.subs[i]; });
  f["scene"] = mean_of(frames_, [](const Sample& s) { return s.scene; });
  ordered_json parts, most;
  for (std::size_t i = 0; i <= SCENE.size(); ++i) {
    const std::string key = i < SCENE.size() ? std::string(SCENE[i]) : "other";
    parts[key] = mean_of(frames_, [i](const Sample& s) { return s.parts[i]; });
    double top = 0;
    // Each part peaks on its own, perhaps in different frames, so these maxima can add up to more
    // than any one frame's scene.
    for (const auto& s : frames_) top = std::max(top, s.parts[i]);
    most[key] = SnapStats::round(top, 2);
  }
  f["scene_parts"] = parts;
  f["scene_max"] = most;
  f["draw_cpu"] = mean_of(frames_, [](const Sample& s) { return s.draw_cpu; });
  f["gpu"] = gpu.mean;
  f["gpu_p50"] = gpu.p50;
  f["gpu_p95"] = gpu.p95;
  f["gpu_max"] = gpu.max;
  f["culprit"] = culprit;
  f["os"] = mean_of(frames_, [](const Sample& s) { return s.os; });
  f["physics"] = mean_of(frames_, [](const Sample& s) { return s.physics; });
  f["physics_step"] = mean_of(frames_, [](const Sample& s) { return s.step; });
  f["ticks"] = mean_of(frames_, [](const Sample& s) { return s.ticks; });
  f["signals"] = mean_of(frames_, [](const Sample& s) { return s.signals; });
  f["assets"] = mean_of(frames_, [](const Sample& s) { return s.assets; });
  f["deferred"] = mean_of(frames_, [](const Sample& s) { return s.deferred; });
  f["render"] = mean_of(frames_, [](const Sample& s) { return s.render; });
  f["setup"] = mean_of(frames_, [](const Sample& s) { return s.setup; });
  f["views"] = mean_of(frames_, [](const Sample& s) { return s.views; });
  f["wait"] = mean_of(frames_, [](const Sample& s) { return s.wait; });
  return f;
}

ordered_json SnapFrames::primitives() const {
  ordered_json p;
  p["primitives_mean"] = mean_of(frames_, [](const Sample& s) { return s.prims; });
  p["visible_mean"] = mean_of(frames_, [](const Sample& s) { return s.visible; });
  p["shadow_mean"] = mean_of(frames_, [](const Sample& s) { return s.shadow; });
  const Sample* peak = nullptr;
  // The strict comparison keeps the earliest of equal peaks. Visible and shadow are then read from
  // that same frame and need not be their own maxima.
  for (const auto& s : frames_)
    if (!peak || s.prims > peak->prims) peak = &s;
  p["primitives_peak"] = peak ? ordered_json(peak->prims) : ordered_json(nullptr);
  p["visible_at_peak"] = peak ? ordered_json(peak->visible) : ordered_json(nullptr);
  p["shadow_at_peak"] = peak ? ordered_json(peak->shadow) : ordered_json(nullptr);
  return p;
}

ordered_json SnapFrames::motion() const {
  ordered_json m;
  m["driving"] = driving_;
  m["seated"] = seated_;
  // Time runs between the first and last samples that had a position. A single one gives a span of
  // 0 and so speed 0; 12 units walked in 5 s give 2.4.
  const double span = first_t_ && last_t_ ? *last_t_ - *first_t_ : 0;
  m["speed"] = span > 0.1 ? SnapStats::round(walked_ / span, 1) : 0.0;
  if (last_pos_)
    m["pos"] = {std::lround((*last_pos_)[0]), std::lround((*last_pos_)[1]), std::lround((*last_pos_)[2])};
  else
    m["pos"] = nullptr;
  return m;
}

}  // namespace kiv
