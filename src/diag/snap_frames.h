#pragma once
// The frames a performance snapshot samples, and what it makes of them: the "frame" object (times
// and where they went), the scene's primitive counts and the own player's movement. The node
// that measures (PerfSnap) hands in one sample per frame; everything here is arithmetic over
// those samples, so tests inject frames without a renderer or a clock.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "diag/phase_clock.h"
#include "diag/snap_stats.h"

namespace kiv {

class SnapFrames {
 public:
  // The developer sub-timers a frame's script time is split by, in the order they take from it,
  // and the parts of the rest ("scene"), likewise.
  static constexpr std::array<std::string_view, 5> SUBS = {"luau", "sim", "flush", "ui", "stream"};
  static constexpr std::array<std::string_view, 10> SCENE = {"net",   "ents",   "cam",  "hlod",   "grass",
                                                             "lamps", "sounds", "tags", "mirror", "near"};

  // One frame as measured, all times in ms.
  struct Raw {
    double frame = 0;                           // from the first probe of the frame before to this one
    double script = 0;                          // the frame before, first probe to last probe
    std::array<double, SUBS.size()> subs{};     // growth of each sub-timer since the frame before
    std::array<double, SCENE.size()> scene{};   // the same for the scene's parts
    double draw_cpu = 0, gpu = 0;               // main view, as the renderer measures it
    double visible = 0, shadow = 0, prims = 0;  // primitives: main view's passes, whole frame
    PhaseClock::Taken phases;
    double setup = 0, views = 0;  // the renderer's frame setup; other views drawn this frame
  };
  void add(const Raw& raw);
  std::size_t size() const { return frames_.size(); }

  // The own player at a sampled frame at `t` seconds: whether it drove, sat, and where its
  // character stood (none without one).
  struct Own {
    bool driving = false, seated = false;
    std::optional<std::array<double, 3>> pos;
  };
  void own(double t, const Own& o);

  // The means the culprit weighs.
  SnapStats::Means means() const;
  // The "frame" object; `engine_fps` stands in when the mean frame is 0.1 ms or less.
  nlohmann::ordered_json frame(double engine_fps, const std::string& culprit) const;
  // primitives_mean, visible_mean, shadow_mean, primitives_peak, visible_at_peak, shadow_at_peak.
  nlohmann::ordered_json primitives() const;
  // driving, seated, speed, pos of the environment object.
  nlohmann::ordered_json motion() const;

 private:
  struct Sample {
    double frame, script;
    std::array<double, SUBS.size()> subs;
    double scene;
    std::array<double, SCENE.size() + 1> parts;  // the scene's parts, then "other"
    double draw_cpu, gpu, visible, shadow, prims;
    double os, physics, step, ticks, signals, assets, deferred, render, setup, views, wait;
  };
  std::vector<Sample> frames_;
  bool driving_ = false, seated_ = false;
  std::optional<std::array<double, 3>> last_pos_;
  double walked_ = 0;
  std::optional<double> first_t_, last_t_;
};

}  // namespace kiv
