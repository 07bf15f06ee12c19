#pragma once
// The arithmetic of a performance snapshot, kept apart from the node that measures so that it is
// tested over made-up frames: the four figures of a list of times, the text that names a frame's
// main cost, and the costliest script functions of a script profile.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kiv {

class SnapStats {
 public:
  // Mean, median, 95th percentile and largest of a list, each rounded to 0.01; all 0 when empty.
  struct Figures {
    double mean = 0, p50 = 0, p95 = 0, max = 0;
  };
  static Figures of(std::vector<double> values);

  // The means the culprit weighs: the frame F, script time S, graphics card G, processor render D,
  // and the script shares in the order Luau, sim, flush, UI, stream, scene.
  struct Means {
    double frame = 0, script = 0, gpu = 0, draw = 0;
    std::array<double, 6> shares{};
  };
  static constexpr std::array<const char*, 6> SHARE_NAMES = {"Luau", "sim", "flush", "UI", "stream", "scene"};
  // The main cost of the frames; a script function that takes 12 % or more of the script time
  // (or any first function while scripts take 35 % of the frame) names it instead.
  static std::string culprit(const Means& m, const nlohmann::json& functions);

  static constexpr std::size_t MOST_FUNCTIONS = 20;
  // The costliest functions of a script profile ({"nodes": [[parent, function, own us, calls]],
  // "funcs": [[name, source, line, built-in]]}), largest own time first, as snapshot function
  // records. A function calling itself counts its total once; categories (source "@") are left
  // out. Bad or empty input gives an empty list.
  static nlohmann::json functions(const nlohmann::json& report);

  // `v` rounded to `decimals` places.
  static double round(double v, int decimals);
};

}  // namespace kiv
