// A crowd of the test server's bots walking their paths, as a joined client sees them, at quality
// level 1: per frame the main thread takes in the frame's share of their motion snapshots (14
// rows each, 20 ticks a second, so every third frame holds a tick), runs the entity step that
// samples every entity and poses its character, runs the scene tree's frame (the limbs follow
// their holders into the render world) and plans and draws the frame. Argument 0 is headless
// (the null render world), 1 offscreen through GL. "frame_ms" is that main-thread CPU time per
// frame with the crowd, "empty_ms" the same frame with no one there in the same run (the floor),
// and "crowd_ms" their difference: what the crowd costs (goal: under 2 ms for 1,000). The
// rasteriser's own threads are not counted: it is the GPU's work.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include "../tools/testserver/bot_path.h"
#include "../tools/testserver/figures.h"
#include "animation.h"
#include "bytes.h"
#include "core/settings.h"
#include "format.h"
#include "main_node.h"
#include "platform/clock.h"
#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/avatar.h"

namespace kiv {
namespace {

using testserver::BotPath;

constexpr int kCrowd = 1000;
constexpr int kTicks = 40;         // 2 s of snapshots, replayed
constexpr double kTickMs = 50;     // 20 snapshots a second
constexpr int kFramesPerTick = 3;  // 60 frames a second
constexpr double kFrameMs = kTickMs / kFramesPerTick;
constexpr int kWidth = 1280, kHeight = 720;

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One tick of the crowd's states as the test server sends them over TLS: motion snapshots of up
// to 14 rows, each row with its stamp and the fields that are not zero.
std::vector<std::vector<std::uint8_t>> tick_frames(double ts, int bots) {
  std::vector<std::vector<std::uint8_t>> out;
  for (int first = 0; first < bots; first += int(Format::LIMIT)) {
    std::vector<std::uint8_t> f;
    Bytes::put_u32(f, Format::MAGIC);
    Bytes::put_f64(f, ts);
    for (int k = first; k < std::min(bots, first + int(Format::LIMIT)); ++k) {
      const auto st = BotPath::state(k, ts);
      std::uint32_t mask = Format::STAMP;
      for (int i = 0; i < 17; ++i)
        if (st[std::size_t(i)] != 0) mask |= 1u << i;
      Bytes::put_u32(f, std::uint32_t(BotPath::entity(k)));
      Bytes::put_u32(f, 1);
      Bytes::put_u32(f, mask);
      Bytes::put_f64(f, ts);
      for (int i = 0; i < 17; ++i)
        if (mask & (1u << i)) Bytes::put_f32(f, float(st[std::size_t(i)]));
    }
    out.push_back(std::move(f));
  }
  return out;
}

// A render world (null or offscreen GL), a scene tree whose root holds the characters, and a main
// node that runs no scene of its own, holding `bots` walking bots.
struct Crowd {
  double now_ms = 1e6;
  std::unique_ptr<GlContext> ctx;
  GlBackend* gl = nullptr;
  std::unique_ptr<RenderServer> rs;
  SceneTree tree;
  std::unique_ptr<Main> m;
  std::vector<std::vector<std::vector<std::uint8_t>>> ticks;
  bool ok = false;

  Crowd(bool offscreen, int bots) {
    log::set_quiet(true);
    Clock::set_source([this] { return std::uint64_t(now_ms * 1000); });
    if (offscreen) {
      ctx = GlContext::offscreen(kWidth, kHeight);
      if (!ctx) return;
      auto backend = GlBackend::create(*ctx);
      if (!backend) return;
      gl = backend.get();
      rs = std::make_unique<RenderServer>(std::move(backend));
    } else {
      rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    }
    rs->viewport_set_size(rs->main_viewport(), kWidth, kHeight);
    Avatar::render = rs.get();
    Settings::probe.render = [r = rs.get()] { return r; };
    Settings::probe.screen_scale = [] { return 1.0f; };
    Settings::probe.world = [] { return static_cast<World*>(nullptr); };
    if (ctx) Settings::probe.adapter = [c = ctx.get()] { return c->renderer(); };
    Settings::level = 1;
    Settings::draw();
    // Looking down on the plaza from its edge, as a player watching the crowd.
    Camera cam;
    cam.transform = Transform3D::looking_at({0, 30, 90}, {0, 0, 0});
    cam.fov = 70;
    cam.far = 1000;
    rs->viewport_set_camera(rs->main_viewport(), cam);

    m = std::make_unique<Main>(std::vector<std::string>{});
    m->you = 1;
    m->binary_motion = true;
    const auto clips = testserver::Figures::clips();
    std::vector<std::shared_ptr<const Animator::Clip>> loaded;
    for (std::size_t k = 0; k < Avatar::KEYS.size(); ++k)
      if (auto rec = Animation::decode(clips[k].second))
        loaded.push_back(std::make_shared<const Animator::Clip>(Animator::Clip::from(*rec)));
    for (int k = 0; k < bots; ++k) {
      m->adopt({{"id", BotPath::entity(k)},
                {"kind", "char"},
                {"ctl", BotPath::player(k)},
                {"sim", 0},
                {"st", BotPath::state(k, 0)},
                {"ver", 1}});
      // In the client the main node is the scene; here its characters join the tree's root.
      Avatar* a = m->ents[BotPath::entity(k)]->node;
      for (std::size_t c = 0; c < loaded.size(); ++c) Animator::attach(*a->track[c], loaded[c], false);
      tree.root()->add_child(m->remove_child(a));
    }
    for (int t = 0; t < kTicks; ++t) ticks.push_back(tick_frames(t * kTickMs, bots));
    m->offset = -now_ms;  // server time 0 at the start of each lap
    ok = true;
  }
  ~Crowd() {
    // The characters go with the tree's root before the entities that named them.
    if (m)
      for (auto& [id, e] : m->ents) e->node = nullptr;
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->child(0));
    m.reset();
    Settings::probe = {};
    Avatar::render = nullptr;
    Clock::reset_source();
    log::set_quiet(false);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Main-thread CPU ms of each step, summed over the counted frames.
  double taking = 0, moving = 0, ticking = 0, drawing = 0;

  // One frame; `tick` names the tick whose snapshots arrive with it, or -1. Returns its main-
  // thread CPU time in ms.
  double frame(int tick) {
    const double t0 = thread_cpu_ms();
    if (tick >= 0)
      for (const auto& f : ticks[std::size_t(tick)]) m->receive(false, f);
    now_ms += kFrameMs;
    const double t1 = thread_cpu_ms();
    m->ents_frame(kFrameMs / 1000);
    const double t2 = thread_cpu_ms();
    tree.frame(kFrameMs / 1000);
    const double t3 = thread_cpu_ms();
    rs->draw();
    const double t4 = thread_cpu_ms();
    taking += t1 - t0;
    moving += t2 - t1;
    ticking += t3 - t2;
    drawing += t4 - t3;
    const double spent = t4 - t0;
    if (gl) {
      int w = 0, h = 0;
      gl->read_main(w, h);  // waits for the rasteriser, outside the count
    }
    return spent;
  }

  // The mean CPU time of `laps` passes over the recorded ticks, after one pass that fills the
  // buffers and prepares what the first frames need.
  double mean_frame_ms(int laps) {
    taking = moving = ticking = drawing = 0;
    double sum = 0;
    int frames = 0;
    for (int lap = 0; lap <= laps; ++lap) {
      const double start = now_ms;
      for (int t = 0; t < kTicks; ++t)
        for (int f = 0; f < kFramesPerTick; ++f) {
          const double ms = frame(f == 0 ? t : -1);
          if (lap == 0) taking = moving = ticking = drawing = 0;
          if (lap > 0) {
            sum += ms;
            ++frames;
          }
        }
      // A new lap replays the same states from the start: forget what the buffers hold.
      now_ms = start;
      for (auto& [id, e] : m->ents) e->reset_motion();
    }
    if (frames > 0)
      for (double* step : {&taking, &moving, &ticking, &drawing}) *step /= frames;
    return frames ? sum / frames : 0;
  }
};

void BM_CrowdFrame(benchmark::State& state) {
  const bool offscreen = state.range(0) != 0;
  double crowd = 0, empty = 0, taking = 0, moving = 0, ticking = 0, drawing = 0;
  std::size_t instances = 0, called = 0, ticked = 0;
  double rebuilt = 0;
  FrameCounters drawn;  // the last frame's, an instanced call counted as one draw call
  for (auto _ : state) {
    {
      Crowd none(offscreen, 0);
      if (!none.ok) {
        state.SkipWithError("no offscreen GL context");
        return;
      }
      empty += none.mean_frame_ms(2);
    }
    Crowd full(offscreen, kCrowd);
    crowd += full.mean_frame_ms(2);
    instances = full.rs->stats().instances;
    drawn = full.rs->stats().counters;
    taking += full.taking;
    moving += full.moving;
    ticking += full.ticking;
    drawing += full.drawing;
    // What the tree's frame calls, and how often its lists are made again in steady frames.
    const auto builds = full.tree.list_builds();
    full.mean_frame_ms(1);
    called = full.tree.listed(false);
    ticked = full.tree.listed(true);
    rebuilt = double(full.tree.list_builds() - builds);
  }
  const double n = double(state.iterations());
  state.counters["bots"] = kCrowd;
  state.counters["instances"] = double(instances);
  state.counters["draw_calls"] = double(drawn.draw_calls);
  state.counters["shadow_calls"] = double(drawn.shadow_draw_calls);
  state.counters["frame_ms"] = crowd / n;
  state.counters["empty_ms"] = empty / n;
  state.counters["crowd_ms"] = (crowd - empty) / n;
  state.counters["limit_ms"] = 2;
  state.counters["tree_calls"] = double(called);
  state.counters["tree_ticks"] = double(ticked);
  state.counters["list_builds"] = rebuilt;
  // The crowd's frame by step: the snapshots taken in, the entity step, the tree's frame, the draw.
  state.counters["snapshots_ms"] = taking / n;
  state.counters["entities_ms"] = moving / n;
  state.counters["tree_ms"] = ticking / n;
  state.counters["draw_ms"] = drawing / n;
}
BENCHMARK(BM_CrowdFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kiv
