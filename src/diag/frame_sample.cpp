/*
 * Measures frame times over a set span, optionally with changed rendering settings, and reports
 * them as JSON. sample is a coroutine driven by the tree's process_frame: it saves the settings,
 * applies the mode's variation, lets some frames pass, takes a reading per frame until the span
 * ends and condenses the lists with stats. `busy` admits one sample at a time, and a destructor
 * puts the settings back however the coroutine ends.
 */
#include "diag/frame_sample.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/scene_tree.h"

namespace kiv {

namespace {

double round_to(double v, double step) { return std::round(v / step) * step; }

int msaa_samples(int setting) { return setting <= 0 ? 0 : setting == 1 ? 2 : setting == 2 ? 4 : 8; }

}  // namespace

// Sorts the caller's list in place, so its time order is lost. Percentiles are nearest rank: of 10
// values, p95 and p99 are both the largest. An empty list gives an empty object.
nlohmann::json FrameSample::stats(std::vector<double>& list, double step) {
  if (list.empty()) return nlohmann::json::object();
  std::sort(list.begin(), list.end());
  const auto nth = [&](double q) {
    return list[std::size_t(std::max(std::ceil(q * double(list.size())), 1.0)) - 1];
  };
  double sum = 0;
  for (double x : list) sum += x;
  return {{"mean", round_to(sum / double(list.size()), step)},
          {"p50", round_to(nth(0.5), step)},
          {"p95", round_to(nth(0.95), step)},
          {"p99", round_to(nth(0.99), step)},
          {"max", round_to(list.back(), step)}};
}

Task<nlohmann::json> FrameSample::sample(SceneTree& tree, Knobs k, double seconds, std::string mode) {
  if (busy) co_return nlohmann::json{{"error", "A frame sample is in progress"}};
  if (std::find(MODES.begin(), MODES.end(), mode) == MODES.end())
    co_return nlohmann::json{{"error", "Unknown frame test"}};
  if (mode != "current" && k.quality && k.quality() == "auto")
    co_return nlohmann::json{{"error", "Choose a fixed quality for comparisons"}};
  if (!k.clock_us)
    k.clock_us = [] {
      return std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };

  busy = true;
  const State before = k.get ? k.get() : State{};
  // Puts everything back and frees the next sample, also when this one is dropped half way.
  struct Restore {
    // Both references lead to objects in the coroutine's frame that were made before this one, so
    // they outlast it.
    const Knobs& k;
    const State& before;
    bool changed = false;
    ~Restore() {
      if (changed && k.set) k.set(before);
      busy = false;
    }
  } restore{k, before};

  State measured = before;
  if (mode != "current") {
    State s = before;
    s.sample_mode = mode;
    // Comparisons other than "half" run at full scale, whatever scale was set before.
    s.resolution = mode == "half" ? "50" : "100";
    s.scale = mode == "half" ? 0.5f : 1.0f;
    if (mode == "no-culling") s.culling = false;
    if (mode == "no-msaa") s.msaa = 0;
    if (mode == "no-ao") s.ao = false;
    if (mode == "no-sun-shadows") s.sun_shadows = false;
    if (mode == "no-grass") s.grass = false;
    // Marked before the settings are applied, so that they are put back even if applying them
    // throws.
    restore.changed = true;
    if (k.set) k.set(s);
  }
  for (int i = 0; i < 12; ++i) co_await tree.process_frame.next();

  const std::int64_t start = k.clock_us();
  std::int64_t last = start;
  const std::int64_t until = start + std::int64_t(std::clamp(seconds, 0.1, 30.0) * 1e6);
  std::vector<double> frame_ms, gpu, cpu, calls, prims, visible, shadow, scale;
  int over = 0;
  // Ends with the first frame that reaches the limit, so the span can run slightly over the one
  // asked for. The limit lies at least 0.1 s ahead, so one frame or more is measured.
  while (last < until) {
    co_await tree.process_frame.next();
    const std::int64_t now = k.clock_us();
    const double dt = double(now - last) / 1000;
    last = now;
    if (dt > 1000.0 / 60) ++over;
    const Reading r = k.read ? k.read() : Reading{};
    frame_ms.push_back(dt);
    // Readings of 0 are left out and do not pull the mean down; if there are no others, "gpu_ms"
    // is an empty object.
    if (r.gpu_ms > 0) gpu.push_back(r.gpu_ms);
    cpu.push_back(r.cpu_draw_ms);
    calls.push_back(r.calls);
    prims.push_back(r.primitives);
    visible.push_back(r.visible_primitives);
    shadow.push_back(r.shadow_primitives);
    scale.push_back(r.scale);
  }
  // What was measured, read before anything is put back.
  if (k.get) measured = k.get();
  // The rate uses the time that really passed, not the span asked for: 120 frames in 2004000
  // microseconds give 59.88 fps.
  const double us = double(last - start);
  const auto size = k.size ? k.size() : std::array<int, 2>{0, 0};
  nlohmann::json report = {
      {"mode", mode},
      {"quality", k.tag ? k.tag() : ""},
      {"size", {size[0], size[1]}},
      {"scale", stats(scale, 0.001)},
      {"frames", frame_ms.size()},
      {"over_16_67_ms", over},
      {"fps", us > 0 ? round_to(double(frame_ms.size()) * 1e6 / us, 0.01) : 0.0},
      {"frame_ms", stats(frame_ms)},
      {"gpu_ms", stats(gpu)},
      {"cpu_draw_ms", stats(cpu)},
      {"calls", stats(calls)},
      {"primitives", stats(prims)},
      {"visible_primitives", stats(visible)},
      {"shadow_primitives", stats(shadow)},
      {"msaa", msaa_samples(measured.msaa)},
      {"ssao", measured.ao},
      {"sun_shadows", measured.sun_shadows},
      {"culling", measured.culling},
  };
  co_return report;
}

}  // namespace kiv
