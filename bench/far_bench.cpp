// The desktop far field on a large map: the test server's generated map of 200,000 parts (its
// start bakes the cells), built and streamed in through the GL backend offscreen (llvmpipe on the
// build machines) and seen through the client's own lens from 400 up at the map's west edge,
// looking east down its middle. Once with the far field off (KIV_HLOD=0), once with it: frame
// time and draw calls of each, side by side, beside an empty frame of the same size in the same
// run (the floor every frame pays). Besides the whole frame's draw calls, each case counts those
// of the far part of the view alone (everything beyond the squares where far cells never start);
// the far field must cut those at least fivefold, and the case with it reports both cuts against
// the case without.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "assets.h"
#include "platform/camera.h"
#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "support/test_server.h"
#include "world/hlod.h"
#include "world/phone_cell.h"
#include "world/stream.h"
#include "world/world.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kParts = 200000;

// One test server for every case of the run: its start bakes the cells, which takes seconds.
TestServer& server() {
  static TestServer s({"--parts", std::to_string(kParts)});
  return s;
}

// Draw calls of the last view without the far field (0 before that case ran): of the whole
// frame, and of the far part of the view alone.
double calls_without = 0, far_calls_without = 0;

// The ground-plane distance from the eye to the nearest point of a 512 square, 0 inside it.
double square_distance(CellKey sq, Vec3 eye) {
  const double w = Hlod::SIDE, x0 = sq.x * w, z0 = sq.z * w;
  const double dx = std::max({x0 - eye.x, 0.0, eye.x - (x0 + w)});
  const double dz = std::max({z0 - eye.z, 0.0, eye.z - (z0 + w)});
  return std::sqrt(dx * dx + dz * dz);
}

// The offscreen GL render world the content layer draws into, and the scene tree it runs in.
struct FarScene {
  std::unique_ptr<GlContext> ctx;
  std::unique_ptr<RenderServer> rs;
  std::unique_ptr<SceneTree> tree = std::make_unique<SceneTree>();
  World* world = nullptr;  // the tree's scene, so that it and its far field run every frame

  bool open() {
    ctx = GlContext::offscreen(kWidth, kHeight);
    if (!ctx) return false;
    auto backend = GlBackend::create(*ctx);
    if (!backend) return false;
    rs = std::make_unique<RenderServer>(std::move(backend));
    rs->viewport_set_size(rs->main_viewport(), kWidth, kHeight);
    Assets::tree = tree.get();
    Assets::render = rs.get();
    Assets::leave();
    Assets::hurry = true;
    Bodies::answers = false;
    World::display = [] { return true; };  // the far field belongs on a display only
    return true;
  }
  ~FarScene() {
    tree->free_all();
    world = nullptr;
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    Assets::tree = nullptr;
    Assets::render = nullptr;
    Assets::leave();
    Loop::clear();
    World::display = nullptr;
    unsetenv("KIV_HLOD");
  }
  void frame() {
    tree->frame(0.016);
    rs->draw();
    ctx->present();  // waits for the GPU
  }
  // Frames until `done` or the time-out (false then). A frame of a large map takes llvmpipe a
  // good part of a second, so only every eighth is drawn while the map comes in.
  template <typename F>
  bool frames_until(F done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    for (int n = 0; !done(); ++n) {
      if (Clock::now() > end) return false;
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
      if (n % 8 == 7) rs->draw();
    }
    return true;
  }
  void aim(Vec3 eye, Vec3 target) {
    Camera c;
    c.transform = Transform3D::looking_at(eye, target, {0, 1, 0});
    c.fov = 70;  // the client's own lens: 70 degrees, 0.1 to 4000
    c.near = 0.1f;
    c.far = 4000;
    rs->viewport_set_camera(rs->main_viewport(), c);
    Assets::eye = eye;
  }
};

// The map's files and the squares its finest cells span, fetched from the server.
struct Fetched {
  bool done = false;
  nlohmann::json head;
  std::string rows;
  int x0 = INT_MAX, x1 = INT_MIN, z0 = INT_MAX, z1 = INT_MIN;  // level-0 squares, inclusive
};

Task<void> fetch(Fetched* out) {
  co_await Assets::open("");
  const std::string head = co_await Assets::file("/data/world.json");
  out->rows = co_await Assets::file("/data/world.bin");
  if (auto doc = json_in::parse(head)) out->head = std::move(*doc);
  const std::string text = co_await Assets::file("/phone/index.json");
  if (auto doc = json_in::parse(text))
    if (auto idx = PhoneCell::index(*doc))
      for (const auto& [sq, e] : idx->cells) {
        if (sq.level != 0) continue;
        out->x0 = std::min(out->x0, sq.x);
        out->x1 = std::max(out->x1, sq.x);
        out->z0 = std::min(out->z0, sq.y);
        out->z1 = std::max(out->z1, sq.y);
      }
  out->done = true;
}

// The far view of the whole map, with the far field on or off (range 0).
void BM_FarView(benchmark::State& state) {
  log::set_quiet(true);
  const bool far_field = state.range(0) != 0;
  if (!server().started()) {
    state.SkipWithError("the test server did not start");
    return;
  }
  if (far_field)
    unsetenv("KIV_HLOD");
  else
    setenv("KIV_HLOD", "0", 1);
  FarScene s;
  if (!s.open()) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  Assets::host = server().url();
  Fetched map;
  spawn(fetch(&map));
  if (!s.frames_until([&] { return map.done; }, std::chrono::seconds(60)) || map.rows.empty() ||
      map.x0 > map.x1) {
    state.SkipWithError("the map or its cells did not arrive");
    return;
  }
  // From 64 inside the map's west edge and 400 up, looking down the middle toward a point 2400
  // in: the near rows fill the bottom of the view, and the rest reaches the horizon.
  const double side = 128;
  const float zc = float((map.z0 + map.z1 + 1) * side / 2);
  const Vec3 eye{float(map.x0 * side + 64), 400, zc};
  s.aim(eye, {eye.x + 2400, 0, zc});

  // What the frame draws of its own (sky, post passes), with nothing in the world yet.
  s.frame();
  const double own_calls = double(s.rs->stats().counters.draw_calls);

  s.tree->set_scene([] { return std::make_unique<World>(); });
  s.world = static_cast<World*>(s.tree->scene());
  bool built = false;
  spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
    co_await w->build(std::move(h), std::move(b));
    *d = true;
  }(s.world, std::move(map.head), std::move(map.rows), &built));
  // Everything in: the world's streaming settled, and the far field (when there is one) with
  // nothing queued or loading for a few steps running.
  int quiet = 0;
  const bool settled = s.frames_until(
      [&] {
        if (!built || !s.world->stream->settled) return false;
        const Hlod* far = s.world->hlod;
        if (far_field && (!far || !far->ready_)) return false;
        const bool idle = !far || (far->busy == 0 && far->queue.empty());
        quiet = idle ? quiet + 1 : 0;
        return quiet > 30;
      },
      std::chrono::seconds(120));
  if (!settled) {
    state.SkipWithError("the map did not settle");
    return;
  }
  for (int k = 0; k < 3; ++k) s.frame();
  for (auto _ : state) s.frame();

  const FrameStats& st = s.rs->stats();
  const double calls = double(st.counters.draw_calls);
  state.counters["calls"] = calls;
  state.counters["shadow_calls"] = double(st.counters.shadow_draw_calls);
  state.counters["tris"] = double(st.counters.triangles);
  state.counters["build_ms"] = st.cpu_build_ms;
  if (const Hlod* far = s.world->hlod) {
    const auto fs = far->state();
    state.counters["far_shown"] = fs["c2"][0].get<double>() + fs["c3"][0].get<double>();
    state.counters["masked"] = double(far->active_hlod.size());
  }
  // The far part of the view alone: one more frame with the world's own nodes hidden in every
  // square nearer the eye than a far cell starts (352 at reach 1), less the frame's own draws.
  if (s.world->batches)
    for (const auto& [sq, nodes] : s.world->batches->cell_nodes())
      if (square_distance(sq, eye) <= Hlod::NEAR_BASE + Hlod::HYST)
        for (InstanceId i : nodes) s.rs->instance_set_visible(i, false);
  s.rs->draw();
  s.ctx->present();
  const double far_calls = std::max(double(s.rs->stats().counters.draw_calls) - own_calls, 0.0);
  state.counters["far_calls"] = far_calls;
  if (!far_field) {
    calls_without = calls;
    far_calls_without = far_calls;
  } else if (calls_without > 0 && calls > 0) {
    state.counters["cut"] = calls_without / calls;
    if (far_calls > 0) state.counters["far_cut"] = far_calls_without / far_calls;
    if (far_calls_without < 5 * far_calls)
      state.SetLabel("the far field cuts the far view's draw calls less than fivefold");
  }
}

// The floor: an empty frame of the same size (clear, post passes, the wait for the GPU).
void BM_FarViewEmptyFrame(benchmark::State& state) {
  log::set_quiet(true);
  FarScene s;
  if (!s.open()) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  s.aim({0, 150, 0}, {1000, 0, 0});
  for (int k = 0; k < 3; ++k) s.frame();
  for (auto _ : state) s.frame();
}

BENCHMARK(BM_FarViewEmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_FarView)
    ->ArgName("far_field")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
}  // namespace kiv
