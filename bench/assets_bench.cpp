// The content layer's decoding and main-thread budget.
//
// BM_DecodeOnCrew: decoding 1,000 small meshes and 200 textures on the worker crew of `Assets`,
// beside the same decoding done on one thread in the same run. The counter "speedup" is the
// one-thread time over the crew's (the crew's size, "crew", is its physical limit).
//
// BM_TurnsWhileLoading: 2,000 main-thread turns of ~50 µs each (making a small texture in the
// render world) queued at once while loading; the counters give the most and the mean
// main-thread time per frame spent in them ("frame_us_max", "frame_us_mean") beside the
// budget ("budget_us"); "over_us" is by how much the worst frame passed the budget, which can
// be at most one turn since a turn is admitted while budget is left.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "mesh_decoder.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "texture_decoder.h"

namespace kiv {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr int kMeshes = 1000;
constexpr int kTextures = 200;
constexpr int kTurns = 2000;

// A grid of (n + 1)² vertices and 2n² triangles, as a mesh asset file.
std::string mesh_file(int n, float shift) {
  std::vector<float> v;
  std::vector<std::int32_t> idx;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      const float px = static_cast<float>(x) + shift, pz = static_cast<float>(y);
      const float row[8] = {px, 0.1f * static_cast<float>((x * y) % 5), pz, 0, 1, 0, px / n, pz / n};
      v.insert(v.end(), row, row + 8);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      const int tri[6] = {a, c, b, b, c, d};
      idx.insert(idx.end(), tri, tri + 6);
    }
  const std::uint32_t counts[2] = {static_cast<std::uint32_t>((n + 1) * (n + 1)),
                                   static_cast<std::uint32_t>(idx.size())};
  std::string out(reinterpret_cast<const char*>(counts), 8);
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * 4);
  out.append(reinterpret_cast<const char*>(idx.data()), idx.size() * 4);
  return out;
}

// A 128 × 128 PNG with cut-outs.
std::string texture_file(int seed) {
  Image im{128, 128, 4, {}};
  std::uint32_t s = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (int p = 0; p < 128 * 128; ++p) {
    s = s * 1664525u + 1013904223u;
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(p), 90,
                                static_cast<std::uint8_t>((s >> 16) % 3 == 0 ? 0 : 255)};
    im.pixels.insert(im.pixels.end(), px, px + 4);
  }
  auto b = ImageCodec::encode_png(im);
  return {b.begin(), b.end()};
}

struct Inputs {
  std::vector<std::string> meshes, textures;
  Inputs() {
    for (int i = 0; i < kMeshes; ++i) meshes.push_back(mesh_file(6 + i % 5, static_cast<float>(i)));
    for (int i = 0; i < kTextures; ++i) textures.push_back(texture_file(i));
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Decodes one input; answers whether it gave something (so nothing is optimised away).
bool decode(const Inputs& in, int i) {
  if (i < kMeshes) return MeshDecoder::decode(in.meshes[i]).has_value();
  return decode_texture(in.textures[i - kMeshes], true).has_value();
}

void BM_DecodeOnCrew(benchmark::State& state) {
  const Inputs& in = inputs();
  log::set_quiet(true);
  double single = 0, crew_s = 0;
  int crew = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int made = 0;
    for (int i = 0; i < kMeshes + kTextures; ++i) made += decode(in, i);
    single += Seconds(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(made);

    auto tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    Assets::hurry = true;
    crew = Assets::crew();
    std::atomic<int> good{0};
    int finished = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kMeshes + kTextures; ++i) {
      spawn([](const Inputs* in, int i, std::atomic<int>* good, int* finished) -> Task<void> {
        std::function<void()> fn = [in, i, good] { *good += decode(*in, i); };
        std::string label = "bench";
        co_await Assets::work(std::move(fn), nullptr, nullptr, std::move(label));
        ++*finished;
      }(&in, i, &good, &finished));
    }
    while (finished < kMeshes + kTextures) {
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
    const double t = Seconds(std::chrono::steady_clock::now() - t0).count();
    crew_s += t;
    state.SetIterationTime(t);
    if (good != made) state.SkipWithError("the crew decoded a different number of inputs");
    tree.reset();
    Assets::tree = nullptr;
    Loop::clear();
  }
  state.counters["speedup"] = crew_s > 0 ? single / crew_s : 0;
  state.counters["crew"] = crew;
  state.counters["single_ms"] = 1000 * single / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * (kMeshes + kTextures));
}
BENCHMARK(BM_DecodeOnCrew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TurnsWhileLoading(benchmark::State& state) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  TextureData small;
  small.width = small.height = 16;
  small.levels.push_back(std::vector<std::uint8_t>(16 * 16 * 4, 7));
  std::int64_t worst = 0, budget = 0, frames = 0, total = 0, longest_turn = 0;
  for (auto _ : state) {
    auto tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    Assets::hurry = true;
    Assets::leave();
    budget = Assets::room();
    int done = 0;
    for (int i = 0; i < kTurns; ++i) {
      spawn([](RenderServer* rs, const TextureData* data, int* done, std::int64_t* longest) -> Task<void> {
        const std::uint64_t start = co_await Assets::turn();
        // The work a turn does: make an engine object, ~50 µs in all.
        rs->texture_free(rs->texture_create(*data));
        while (Clock::ticks_usec() - start < 50) {
        }
        *longest = std::max<std::int64_t>(*longest, static_cast<std::int64_t>(Clock::ticks_usec() - start));
        Assets::took(start);
        ++*done;
      }(&rs, &small, &done, &longest_turn));
    }
    // The turns that found the budget free ran at once, before the first frame.
    while (done < kTurns) {
      tree->frame(0.016);
      const std::int64_t used = Assets::used();
      worst = std::max(worst, used);
      total += used;
      ++frames;
    }
    tree.reset();
    Assets::tree = nullptr;
    Loop::clear();
  }
  state.counters["budget_us"] = static_cast<double>(budget);
  state.counters["frame_us_max"] = static_cast<double>(worst);
  state.counters["frame_us_mean"] = frames ? static_cast<double>(total) / static_cast<double>(frames) : 0;
  state.counters["over_us"] = static_cast<double>(std::max<std::int64_t>(0, worst - budget));
  state.counters["turn_us_max"] = static_cast<double>(longest_turn);
  if (worst > budget + longest_turn) state.SkipWithError("a frame spent more than its budget and one turn");
}
BENCHMARK(BM_TurnsWhileLoading)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kiv
