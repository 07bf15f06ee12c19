// Particles and the light budget, each beside a physical floor measured in the same run.
//
// BM_Particles: 10,000 live particles in ten emitters, one frame of simulation ("sim_us") and of
// building and handing over the instance data, sorted back to front ("upload_us"), beside a
// memcpy of the same 800,000 bytes of instance data ("copy_us"). "ratio" is the frame over the
// copy.
//
// BM_LightBudget: a frame of the budget pass among 1,000 lights: the scan of max(64, n ÷ 12)
// lights, and every twelfth frame the end of the pass with its sort ("frame_us"), beside the
// time to read the lights' positions once ("floor_us").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/effects.h"
#include "scene/lamps.h"

namespace kiv {
namespace {

double seconds_of(auto&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Particles(benchmark::State& state) {
  log::set_quiet(true);
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  {
    SceneTree st;
    Node3D* holder = st.root()->add<Node3D>("Holder");
    std::vector<Emitter*> gs;
    nlohmann::json p = {{"Rate", 250},
                        {"Lifetime", nlohmann::json::array({"nr", 4, 4})},
                        {"Speed", nlohmann::json::array({"nr", 1, 3})},
                        {"SpreadAngle", nlohmann::json::array({"v2", 40, 40})},
                        {"Acceleration", nlohmann::json::array({"v3", 0, -2, 0})},
                        {"Drag", 0.5},
                        {"Transparency", nlohmann::json::array({"ns", {0, 0, 0}, {1, 1, 0}})}};
    for (int i = 0; i < 10; ++i) {
      auto* g = static_cast<Emitter*>(holder->add_child(Effects::roblox(p)));
      g->set_position({float(i) * 5, 0, 0});
      gs.push_back(g);
    }
    // Fill to capacity (1,000 each), then stop births so the count stays.
    for (int f = 0; f < 240; ++f)
      for (Emitter* g : gs) g->step(1.0 / 60);
    for (Emitter* g : gs) g->emitting = false;
    std::size_t live = 0;
    for (Emitter* g : gs) live += g->particles.size();
    std::vector<float> from(live * 20, 1.0f), into(live * 20);
    double sim = 0, up = 0, copy = 0;
    for (auto _ : state) {
      sim += seconds_of([&] {
        for (Emitter* g : gs) {
          for (auto& pt : g->particles) pt.age = 0.5f;  // keep them alive between rounds
          g->step(1.0 / 60);
        }
      });
      up += seconds_of([&] {
        for (Emitter* g : gs) g->upload(rs.get(), {20, 10, 30});
      });
      copy += seconds_of([&] {
        std::memcpy(into.data(), from.data(), from.size() * sizeof(float));
        benchmark::DoNotOptimize(into.data());
      });
    }
    const double n = double(state.iterations());
    state.counters["particles"] = double(live);
    state.counters["sim_us"] = sim / n * 1e6;
    state.counters["upload_us"] = up / n * 1e6;
    state.counters["copy_us"] = copy / n * 1e6;
    state.counters["ratio"] = (sim + up) / std::max(copy, 1e-12);
  }
  Effects::forget(rs.get());
}
BENCHMARK(BM_Particles)->Unit(benchmark::kMillisecond);

void BM_LightBudget(benchmark::State& state) {
  SceneTree st;
  Node3D* holder = st.root()->add<Node3D>("Holder");
  Lamps* lamps = st.root()->add<Lamps>();
  std::vector<LampLight*> ls;
  for (int i = 0; i < 1000; ++i) {
    auto* l = holder->add<LampLight>(i % 3 == 0);
    lamps->add(*l);
    LightSetup s;
    s.spot = l->spot();
    s.power = 0.5f + float(i % 17) * 0.1f;
    s.range = 10 + float(i % 23);
    s.half = 30;
    s.shadow = i % 5 == 0;
    s.local.origin = {float(i % 40) * 6 - 120, 2, float(i / 40) * 6 - 75};
    lamps->shine(*l, s);
    ls.push_back(l);
  }
  double frames = 0, floor = 0;
  Vec3 eye{0, 5, 0};
  for (auto _ : state) {
    frames += seconds_of([&] { lamps->pass(eye, 1.0 / 60); });
    floor += seconds_of([&] {
      float sum = 0;
      for (LampLight* l : ls) sum += l->global_transform().origin.x;
      benchmark::DoNotOptimize(sum);
    });
  }
  const double n = double(state.iterations());
  state.counters["frame_us"] = frames / n * 1e6;
  state.counters["floor_us"] = floor / n * 1e6;
  state.counters["shown"] = double(lamps->active().size());
}
BENCHMARK(BM_LightBudget)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kiv
