// Large static maps: how long unloading a map takes (the world freed, as leaving a game does) at
// 20,000, 100,000 and 200,000 parts, beside freeing as many heap blocks in the same run (goal:
// linear growth, under 1 s at 200,000); and the headless client joined to the test server's
// generated map of that many parts: how long the map takes to settle (goals: linear, 1,000,000
// under 3 s), its CPU once settled beside the one-part baseline's, its exit after --quit-after and
// its peak resident memory per static part beside the bytes per part on the wire (goal: under
// 600 B a part at 1,000,000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tools/testserver/town.h"
#include "assets.h"
#include "headless_world.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "support/test_server.h"
#include "world/batches.h"
#include "world/stream.h"
#include "world/world.h"

extern char** environ;

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Freeing as many heap blocks as a map of `parts` parts holds (about a dozen per part, of the
// sizes colliders, lists and records have): the floor any unloading pays.
double free_blocks(int parts) {
  std::vector<void*> blocks;
  blocks.reserve(std::size_t(parts) * 12);
  for (int p = 0; p < parts; ++p)
    for (std::size_t size : {32, 48, 64, 96, 96, 112, 128, 144, 160, 192, 256, 384}) {
      void* b = std::malloc(size);
      std::memset(b, 1, size);
      blocks.push_back(b);
    }
  const auto t0 = Clock::now();
  for (void* b : blocks) std::free(b);
  return seconds_since(t0);
}

// A scene tree and a null render world for the content layer to build a map in, let go again
// when this goes.
struct Headless {
  std::unique_ptr<SceneTree> tree = std::make_unique<SceneTree>();
  RenderServer rs{std::make_unique<NullBackend>()};
  Headless() {
    log::set_quiet(true);
    Assets::tree = tree.get();
    Assets::render = &rs;
    Bodies::answers = false;
  }
  ~Headless() { bench::end_headless(tree); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
};

// The generated map built headless in a null render world until streaming has settled, then freed.
void BM_MapUnload(benchmark::State& state) {
  const int parts = int(state.range(0));
  const auto map = testserver::Town::sprawl(parts);
  Headless h;
  SceneTree* tree = h.tree.get();
  double unload = 0, floor = 0, built = 0;
  int colliders = 0;
  for (auto _ : state) {
    Assets::leave();
    Assets::hurry = true;
    auto world = std::make_unique<World>();
    const auto t0 = Clock::now();
    bench::build_until_settled(*world, map.head, map.bin, *tree);
    built += seconds_since(t0);
    colliders = world->batches ? world->batches->physics().shape_count() : 0;
    const auto t1 = Clock::now();
    world.reset();
    unload += seconds_since(t1);
    floor += free_blocks(parts);
  }
  const double n = double(state.iterations());
  state.counters["parts"] = parts;
  state.counters["colliders"] = colliders;
  state.counters["unload_ms"] = 1000 * unload / n;
  state.counters["unload_us_per_part"] = 1e6 * unload / n / parts;
  state.counters["unload_over_free"] = unload / floor;
  state.counters["build_ms"] = 1000 * built / n;
  state.counters["limit_ms"] = 1000.0 * parts / 200000;  // 1 s at 200,000, growing linearly
}
BENCHMARK(BM_MapUnload)->Arg(20000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Planning the main view of a settled generated map from its spawn point, looking along +x at
// eye height (the headless client's view while it stands there): through the spatial index,
// beside the same plan made over every instance in the same run (the cost the index saves).
void BM_PlanView(benchmark::State& state) {
  const int parts = int(state.range(0));
  const auto map = testserver::Town::sprawl(parts);
  Headless h;
  RenderServer& rs = h.rs;
  Assets::leave();
  Assets::hurry = true;
  auto world = std::make_unique<World>();
  bench::build_until_settled(*world, map.head, map.bin, *h.tree);
  Camera cam;
  const Vec3 eye = world->spot + Vec3{0, 5, 0};
  cam.transform = Transform3D::looking_at(eye, eye + Vec3{1, -0.1f, 0});
  rs.viewport_set_camera(rs.main_viewport(), cam);
  ViewPlan plan;
  for (auto _ : state) {
    plan = rs.plan_view(rs.main_viewport());
    benchmark::DoNotOptimize(plan.opaque.data());
  }
  const auto t0 = Clock::now();
  constexpr int kEvery = 20;
  ViewPlan full;
  for (int k = 0; k < kEvery; ++k) full = rs.plan_view(rs.main_viewport(), true);
  const double every_s = seconds_since(t0) / kEvery;
  state.counters["parts"] = parts;
  state.counters["instances"] = double(rs.stats().instances);
  state.counters["considered"] = plan.considered;
  state.counters["drawn"] = double(plan.opaque.size() + plan.transparent.size());
  state.counters["every_ms"] = 1000 * every_s;
  state.counters["same_plan"] =
      plan.opaque.size() == full.opaque.size() && plan.transparent.size() == full.transparent.size() ? 1 : 0;
  world.reset();
}
BENCHMARK(BM_PlanView)->Arg(20000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);

struct Run {
  double wall = 0;         // seconds from start to exit
  long peak_kb = 0;        // peak resident memory
  bool joined = false;     // the welcome came
  bool settled = false;    // the map was drawn before the quit
  double settled_ms = -1;  // the client's own count from the build's start to the map drawn
  double steady_cpu = -1;  // CPU seconds per wall second from the map drawn to --quit-after
  int status = -1;
};

// utime + stime of a process in seconds, from /proc; negative when it cannot be read.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k)
    if (k == 14 || k == 15) ticks += std::atof(field.c_str());
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

// Runs the client headless against `url` until --quit-after `quit`, in a fresh user folder.
Run run_client(const std::string& url, double quit) {
  Run out;
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("kiv-scale-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  std::vector<std::string> env_s{"HOME=" + home.string()};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) env_s.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{KIV_CLIENT_BIN, "--headless",   "--server",          url,
                                  "--auto",       "--quit-after", std::to_string(quit)};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  const int rc = ::posix_spawn(&pid, KIV_CLIENT_BIN, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return out;
  }
  // The child's own high-water mark and CPU time, read while it runs: a spawned child's rusage
  // would also count this process's memory at the spawn.
  std::atomic<bool> ended{false}, drawn{false};
  std::atomic<long> peak{0};
  double cpu_at_drawn = -1, cpu_last = -1;
  Clock::time_point at_drawn{}, at_last{};
  std::thread watch([&] {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    while (!ended) {
      std::ifstream status(path);
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) peak = std::max(peak.load(), std::atol(line.c_str() + 6));
      // Steady frames end where quitting begins: the exit frees the whole map, which is no
      // cost of standing still.
      const bool quitting = seconds_since(t0) >= quit;
      if (const double cpu = cpu_seconds(pid); cpu >= 0 && drawn && !quitting) {
        if (cpu_at_drawn < 0) {
          cpu_at_drawn = cpu;
          at_drawn = Clock::now();
        }
        cpu_last = cpu;
        at_last = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::string text;
  char buf[4096];
  constexpr std::string_view kSettled = "MAP streaming settled";
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, std::size_t(n));
    if (!drawn && text.find(kSettled) != std::string::npos) drawn = true;
  }
  ::close(fds[0]);
  ended = true;
  watch.join();
  ::waitpid(pid, &out.status, 0);
  out.wall = seconds_since(t0);
  out.peak_kb = peak;
  out.joined = text.find("SESSION welcome") != std::string::npos;
  if (const auto at = text.find(kSettled); at != std::string::npos) {
    out.settled = true;
    // "... drawn N ms after the build began"
    const auto end = text.find(" ms after the build began", at);
    const auto line = text.find('\n', at);
    if (end != std::string::npos && end < line) {
      const auto begin = text.rfind(' ', end - 1);
      out.settled_ms = std::atof(text.c_str() + begin + 1);
    }
  }
  const double window = std::chrono::duration<double>(at_last - at_drawn).count();
  if (cpu_at_drawn >= 0 && window > 0.5) out.steady_cpu = (cpu_last - cpu_at_drawn) / window;
  fs::remove_all(home);
  return out;
}

// Long enough for the map to settle (about 10 µs a part) and a few seconds of steady frames.
double quit_after(int parts) { return 5 + 1e-5 * parts; }

// The client joined to the generated map of N parts. The smallest map that joins (one part; an
// empty map file stops a join) in the same run is the client's own footprint, exit and CPU.
void BM_HeadlessClient(benchmark::State& state) {
  const int parts = int(state.range(0));
  const double quit = quit_after(parts), empty_quit = quit_after(1);
  double exit_s = 0, empty_exit_s = 0, settled_ms = 0, cpu = 0, empty_cpu = 0;
  long peak = 0, empty_peak = 0;
  for (auto _ : state) {
    // No prebaked cells: the headless desktop client reads none, and baking a large map's would
    // outlast the server's start-up wait.
    TestServer empty({"--parts", "1", "--no-cells"});
    TestServer big({"--parts", std::to_string(parts), "--no-cells"});
    if (!empty.started() || !big.started()) {
      state.SkipWithError("kiv-testserver did not start");
      return;
    }
    const Run e = run_client(empty.url(), empty_quit);
    if (!e.joined || !e.settled) {
      state.SkipWithError("the one-part baseline did not join");
      return;
    }
    const Run r = run_client(big.url(), quit);
    if (!r.joined || !r.settled) {
      state.SkipWithError("the map was not drawn before the client quit");
      return;
    }
    exit_s += r.wall - quit;
    empty_exit_s += e.wall - empty_quit;
    settled_ms += r.settled_ms;
    cpu += r.steady_cpu;
    empty_cpu += e.steady_cpu;
    peak = std::max(peak, r.peak_kb);
    empty_peak = std::max(empty_peak, e.peak_kb);
  }
  const auto map = testserver::Town::sprawl(parts);
  const double wire = double(map.head.dump().size() + map.bin.size()) / parts;
  const double n = double(state.iterations());
  state.counters["parts"] = parts;
  state.counters["settled_ms"] = settled_ms / n;
  state.counters["settled_us_per_part"] = 1000 * settled_ms / n / parts;
  state.counters["steady_cpu_pct"] = 100 * cpu / n;  // of one core, after the map is drawn
  state.counters["empty_steady_cpu_pct"] = 100 * empty_cpu / n;
  state.counters["exit_ms"] = 1000 * exit_s / n;  // from --quit-after to the process gone
  state.counters["empty_exit_ms"] = 1000 * empty_exit_s / n;
  state.counters["peak_mb"] = double(peak) / 1024;
  state.counters["empty_peak_mb"] = double(empty_peak) / 1024;
  state.counters["bytes_per_part"] = 1024.0 * double(peak - empty_peak) / parts;
  state.counters["peak_bytes_per_part"] = 1024.0 * double(peak) / parts;
  state.counters["wire_bytes_per_part"] = wire;
  state.counters["limit_bytes_per_part"] = 600;
}
// 2,000,000 stands in for 5,000,000, which needs more memory than a shared machine should give
// one run; pick sizes with --benchmark_filter.
BENCHMARK(BM_HeadlessClient)
    ->Arg(20000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace kiv
