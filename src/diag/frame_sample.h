#pragma once
// Frame samples: the client's frame times and the renderer's counts over a short period, with the
// settings as they are or with one rendering feature changed, so that the cost of that feature
// can be set against the current picture. Only one sample runs at a time.
//
// Whatever a sample changes it puts back, however the sample ends: the restore runs from a guard
// in the sample's frame, so a session that ends during the sample (and drops the waiting task)
// still leaves the settings as they were.
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.h"

namespace kiv {

class SceneTree;

class FrameSample {
 public:
  static constexpr std::array<std::string_view, 8> MODES = {
      "current", "native", "half", "no-msaa", "no-ao", "no-sun-shadows", "no-culling", "no-grass"};
  // What a sample may change.
  struct State {
    std::string resolution;  // the setting: "auto", "50", "75", "85", "100"
    float scale = 1;         // the main view's 3D scale
    int msaa = 0;            // the setting, 0 … 3
    bool ao = true, sun_shadows = true, culling = true, grass = true;
    std::string sample_mode;  // the world's; empty: none
    bool operator==(const State&) const = default;
  };
  // One frame's measurements of the renderer.
  struct Reading {
    double gpu_ms = 0, cpu_draw_ms = 0;
    double calls = 0, primitives = 0, visible_primitives = 0, shadow_primitives = 0;
    float scale = 1;
  };
  // Where a sample reads and changes things; `main` binds them to the running client.
  struct Knobs {
    std::function<State()> get;
    std::function<void(const State&)> set;
    std::function<Reading()> read;
    std::function<std::string()> quality;  // the quality setting ("auto" or a level)
    std::function<std::string()> tag;      // the quality level's tag
    std::function<std::array<int, 2>()> size;
    std::function<std::int64_t()> clock_us;
  };
  // The client's own knobs; absent parts answer their defaults.
  static Knobs of_client();

  static inline bool busy = false;

  // The report, or {"error": text}; waits about 12 frames plus the measured time.
  static Task<nlohmann::json> sample(SceneTree& tree, Knobs knobs, double seconds, std::string mode);
  // mean, p50, p95, p99 and max of a list (sorted here); {} for an empty one; each to `step`.
  static nlohmann::json stats(std::vector<double>& list, double step = 0.01);
};

}  // namespace kiv
