// Frame time of the whole client joined to kiv-testserver's sample town, at quality levels 1, 5
// and 10, drawn through the GL backend offscreen at the client's window size (1280 × 720): the
// main node with its interface (the top bar, the chat window, the player list, the name tags),
// the town with each level's switches (the indoor reflections among them, which capture only
// while the camera stands under cover: this view is in the open), a few of the server's bots
// walking across the plaza and the own character, all over a real loopback session. A frame is
// what the client's loop does: the scene tree's frame with the time since the last frame began,
// then the draw, waited for to its end (the picture read back). The quality is pinned
// ("quality" the level, "resolution" 100, so neither the adaptive scale nor the automatic level
// moves) and so is the camera (the free camera held at one view), so that every frame draws the
// same thing.
//
// Beside each level, its floor: the same client joined to a place of one part (the plaza's slab
// the character stands on), at the same level and view, with no bots. The two clients run in two
// processes of this program, each joined once for the whole run; they draw in turn, never at
// once, a few frames at a time (the first frame of each turn, which takes in what came while
// the client waited, is not counted), the floor's turns on both sides of every turn of the
// level's, so that a machine whose load drifts moves the frame and its floor alike. Figures are
// medians of their frames after warm-up frames, so that one slow frame (a shader built, the
// machine busy for a moment) moves neither.
//
// Counters: "frame_ms" and "floor_ms" and their ratio; "tree_ms" and "floor_tree_ms", the scene
// tree's share of a frame (the rest is the draw and the wait for it); "pass_<name>_ms" and
// "floor_pass_<name>_ms", the GPU time of each pass; "characters" drawn in the town; the joins'
// seconds. KIV_LOOKS_SHOTS=DIR writes the last frame of each level and of its floor there as PNG
// files.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/chat.h"
#include "core/insets.h"
#include "core/settings.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "dev/free_camera.h"
#include "ent.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/gl_backend.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/render_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "support/client_process.h"
#include "support/test_server.h"
#include "world/world.h"

namespace kiv {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kBots = 14;       // one on each of the plaza's rings
constexpr int kWarmFrames = 3;  // at least, and calm frames in a row, before measuring
constexpr int kMostWarmFrames = 30;
constexpr int kTurn = 2;        // frames counted in each turn
constexpr int kTurns = 5;       // the level's turns; the floor has one more
constexpr int kPassFrames = 3;  // frames whose passes are timed, at the end of each level
constexpr auto kJoinLimit = 90s;
constexpr auto kAnswerLimit = 60s;  // for any one request; a frame of the highest level takes ~1 s

// The environment variables that make this program a drawing client rather than the benchmark.
constexpr const char* kPlaceVar = "KIV_LOOKS_PLACE";  // the server's address
constexpr const char* kBotsVar = "KIV_LOOKS_BOTS";    // bots to wait for ("0": none)
constexpr const char* kLevelVar = "KIV_LOOKS_LEVEL";  // the level index to join at
constexpr int kWireFd = 3;                            // the request line to the benchmark

// Lines of text over a stream socket, each read bounded in time.
class LineWire {
 public:
  explicit LineWire(int fd) : fd_(fd) {}
  bool send(const std::string& line) {
    const std::string s = line + "\n";
    std::size_t at = 0;
    while (at < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += std::size_t(n);
    }
    return true;
  }
  // The next line; none when the other end went or the time ran out.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    for (;;) {
      if (const auto nl = in_.find('\n'); nl != std::string::npos) {
        std::string l = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in_.append(buf, std::size_t(n));
    }
  }

 private:
  int fd_;
  std::string in_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> numbers(std::istream& in) {
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// ---- The drawing side: one joined client in a scene tree of its own ----

class Joined {
 public:
  Joined(const std::string& url, int bots, int level) : bots_(bots) {
    const std::vector<std::string> args = {
        "--server", url, "--auto", "--name", "Looker", "--gfx", std::to_string(level + 1)};
    tree_.set_scene([args] { return std::make_unique<Main>(args); });
    m_ = static_cast<Main*>(tree_.scene());
    // No window tells the interface its size: the client's own window's.
    Insets::Measure screen;
    screen.width = kWidth, screen.height = kHeight;
    Insets::fit(screen);
    const auto start = Steady::now();
    ok_ = frames_until([&] { return ready(); }, kJoinLimit);
    join_s = std::chrono::duration<double>(Steady::now() - start).count();
    if (!ok_) return;
    // The camera held at one view over the plaza, where the bots walk: the free camera, which
    // replaces the game camera's placement and moves only on keys.
    auto eye = std::make_unique<FreeCamera>();
    eye->at = {0, 18, 70};
    const Vec3 toward = Vec3{0, 2, 0} - eye->at;
    eye->yaw = std::atan2(-toward.x, -toward.z);
    eye->pitch = std::asin(toward.y / toward.length());
    eye->fov = 70;
    eye->looks = false;
    DevHost::fly = std::move(eye);
    Settings::put("resolution", std::string("100"));
    pin(level);
  }
  ~Joined() {
    DevHost::fly.reset();
    Tasks::cancel_all();
    tree_.free_all();
    Loop::run_pending();
  }
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;

  bool ok() const { return ok_; }
  double join_s = 0;

  // The quality level, fixed by the player's own setting, then frames until the level's shader
  // programs are built (none new for a few frames in a row), so that no build lands in a
  // measured frame.
  void pin(int level) {
    Settings::put("quality", std::to_string(level + 1));
    auto built = [] {
      const PipelineBuilds b = Engine::render()->backend().pipelines();
      return b.mesh + b.surface + b.draw + b.specialization;
    };
    std::uint64_t before = built();
    for (int i = 0, calm = 0; i < kMostWarmFrames && (i < kWarmFrames || calm < kWarmFrames); ++i) {
      frame_ms();
      const std::uint64_t now = built();
      calm = now == before ? calm + 1 : 0;
      before = now;
    }
  }

  // One frame as the client's loop runs it, waited for to its end; `tree` is the scene tree's
  // share of it (the rest is the draw and its wait).
  double frame_ms(double* tree = nullptr) {
    const auto start = Steady::now();
    const double dt =
        started_ ? std::min(0.1, std::chrono::duration<double>(start - last_).count()) : 1.0 / 60;
    started_ = true;
    last_ = start;
    // The chat window shown as while lines come in, rather than faded out after its idle time.
    if (m_->ui && m_->ui->chat_window) m_->ui->chat_window->wake();
    tree_.frame(dt);
    const auto ticked = Steady::now();
    RenderServer* rs = Engine::render();
    rs->viewport_set_size(rs->main_viewport(), kWidth, kHeight);
    rs->draw();
    int w = 0, h = 0;
    rs->backend().read_main(w, h);
    const auto end = Steady::now();
    if (tree) *tree = std::chrono::duration<double, std::milli>(ticked - start).count();
    return std::chrono::duration<double, std::milli>(end - start).count();
  }

  // The GPU time of every pass over `n` frames: "name ms" pairs, names without spaces.
  std::string passes(int n) {
    auto* gl = dynamic_cast<GlBackend*>(&Engine::render()->backend());
    if (!gl) return "";
    gl->time_passes(true);
    for (int i = 0; i < n; ++i) frame_ms();
    std::string out;
    for (const auto& [pass, ms] : gl->passes()) {
      std::string name = pass;
      std::replace(name.begin(), name.end(), ' ', '_');
      out += " " + name + " " + std::to_string(ms / n);
    }
    gl->time_passes(false);
    return out;
  }

  // Writes the last frame drawn as a PNG file.
  static void shot(const std::filesystem::path& file) {
    int w = 0, h = 0;
    auto rgba = Engine::render()->backend().read_main(w, h);
    if (rgba.empty()) return;
    auto png = ImageCodec::encode_png(Image{w, h, 4, std::move(rgba)});
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }

  int characters() const {
    int n = 0;
    for (const auto& [id, e] : m_->ents) n += e && e->kind == "char" && e->node ? 1 : 0;
    return n;
  }

 private:
  // In the game, the map streamed in whole, and every bot's character made.
  bool ready() const {
    if (!(m_->hello && m_->ui && m_->ui->start && !m_->ui->start->visible())) return false;
    if (!m_->world || !m_->world->items.empty()) return false;
    return characters() >= bots_ + 1;
  }

  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Steady::now() + limit;
    while (!done()) {
      if (Steady::now() > end) return false;
      frame_ms();
    }
    return true;
  }

  SceneTree tree_;
  Main* m_ = nullptr;
  int bots_ = 0;
  bool ok_ = false;
  bool started_ = false;
  Steady::time_point last_;
};

// The drawing client's whole run: join, say "ready JOIN_S CHARACTERS" (or "failed"), then answer
// the benchmark's requests until it says "quit" or goes:
//   "level L"  pins level index L and warms up                        -> "ok"
//   "turn N"   one frame not counted, then N frames                   -> "ms M... tree T..."
//   "state"    the level index and the main view's render scale       -> "state L S"
//   "passes N" the GPU time of each pass over N frames                -> "passes NAME MS..."
//   "shot F"   the last frame as a PNG file F                         -> "ok"
[[noreturn]] void draw_for_the_bench(const std::string& url) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
  log::set_quiet(true);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Engine::set_options({});
  LineWire wire(kWireFd);
  const char* bots = std::getenv(kBotsVar);
  const char* level = std::getenv(kLevelVar);
  int code = 0;
  {
    Joined client(url, bots ? std::atoi(bots) : 0, level ? std::atoi(level) : 0);
    if (!client.ok()) {
      wire.send("failed");
      code = 1;
    }
    wire.send("ready " + std::to_string(client.join_s) + " " + std::to_string(client.characters()));
    while (code == 0) {
      const auto line = wire.line(24h);
      if (!line) break;
      std::istringstream in(*line);
      std::string what;
      in >> what;
      if (what == "level") {
        int l = 0;
        in >> l;
        client.pin(l);
        wire.send("ok");
      } else if (what == "turn") {
        int n = 0;
        in >> n;
        client.frame_ms();
        std::string ms = "ms", tree = " tree";
        for (int i = 0; i < n; ++i) {
          double t = 0;
          ms += " " + std::to_string(client.frame_ms(&t));
          tree += " " + std::to_string(t);
        }
        wire.send(ms + tree);
      } else if (what == "state") {
        RenderServer* rs = Engine::render();
        wire.send("state " + std::to_string(Settings::level) + " " +
                  std::to_string(rs->viewport_render_scale(rs->main_viewport())));
      } else if (what == "passes") {
        int n = 0;
        in >> n;
        wire.send("passes" + client.passes(n));
      } else if (what == "shot") {
        std::string file;
        std::getline(in >> std::ws, file);
        Joined::shot(file);
        wire.send("ok");
      } else {
        break;
      }
    }
  }
  // What the client left in the process's statics is not torn down: the process ends here.
  std::fflush(nullptr);
  ::_exit(code);
}

// ---- The benchmark's side ----

// A drawing client: this program started again with the address of the place it joins.
class Drawer {
 public:
  Drawer(const std::string& url, int bots, int level, const std::filesystem::path& home) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    fd_ = pair[0];
    wire_ = std::make_unique<LineWire>(fd_);
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    proc_ = std::make_unique<ClientProcess>(
        self, std::vector<std::string>{},
        std::vector<std::string>{
            std::string(kPlaceVar) + "=" + url, std::string(kBotsVar) + "=" + std::to_string(bots),
            std::string(kLevelVar) + "=" + std::to_string(level), "KIV_USER_DIR=" + home.string()},
        pair[1]);
    ::close(pair[1]);
  }
  ~Drawer() {
    if (wire_) wire_->send("quit");
    if (proc_) proc_->wait(5s);
    if (fd_ >= 0) ::close(fd_);
  }
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  // Waits for the join; false when it failed or took too long.
  bool joined() {
    if (!proc_ || !proc_->started()) return false;
    const auto line = wire_->line(kJoinLimit);
    if (!line || !line->starts_with("ready ")) return false;
    std::istringstream in(line->substr(6));
    in >> join_s >> characters;
    return true;
  }

  // The answer to one request; none when the client did not answer in time. After that the
  // client is taken as gone: a late answer would pass for the next request's.
  std::optional<std::string> ask(const std::string& request) {
    if (broken_ || !wire_ || !wire_->send(request)) return std::nullopt;
    auto answer = wire_->line(kAnswerLimit);
    broken_ = !answer;
    return answer;
  }

  bool level(int l) { return ask("level " + std::to_string(l)) == "ok"; }

  // One turn of `n` counted frames: their times, and the scene tree's share of each.
  bool turn(int n, std::vector<double>& ms, std::vector<double>& tree) {
    const auto line = ask("turn " + std::to_string(n));
    if (!line || !line->starts_with("ms ")) return false;
    const auto split = line->find(" tree ");
    if (split == std::string::npos) return false;
    std::istringstream a(line->substr(3, split - 3)), b(line->substr(split + 6));
    const auto got = numbers(a), share = numbers(b);
    ms.insert(ms.end(), got.begin(), got.end());
    tree.insert(tree.end(), share.begin(), share.end());
    return int(got.size()) == n;
  }

  // Whether the client still draws at level index `l` and full scale, as pinned.
  bool pinned_at(int l) {
    const auto line = ask("state");
    if (!line || !line->starts_with("state ")) return false;
    std::istringstream in(line->substr(6));
    int at = -1;
    double scale = 0;
    in >> at >> scale;
    return at == l && std::fabs(scale - 1) < 1e-3;
  }

  void passes(benchmark::State& state, const std::string& prefix) {
    const auto line = ask("passes " + std::to_string(kPassFrames));
    if (!line || !line->starts_with("passes")) return;
    std::istringstream in(line->substr(6));
    std::string name;
    double ms = 0;
    while (in >> name >> ms) state.counters[prefix + name + "_ms"] = ms;
  }

  void shot(const std::filesystem::path& file) { ask("shot " + file.string()); }

  double join_s = 0;
  int characters = 0;

 private:
  int fd_ = -1;
  bool broken_ = false;
  std::unique_ptr<LineWire> wire_;
  std::unique_ptr<ClientProcess> proc_;
};

// The whole run's servers and its two clients, each joined once at the first level.
struct Stage {
  std::filesystem::path home;
  std::unique_ptr<TestServer> town_server, empty_server;
  std::unique_ptr<Drawer> town, empty;
  bool ok = false;

  explicit Stage(int level) {
    home = std::filesystem::temp_directory_path() / ("kiv-looks-" + std::to_string(::getpid()));
    town_server = std::make_unique<TestServer>(std::vector<std::string>{"--bots", std::to_string(kBots)});
    empty_server = std::make_unique<TestServer>(std::vector<std::string>{"--parts", "1", "--no-cells"});
    if (!town_server->started() || !empty_server->started()) return;
    // Both join at once: the joins are not measured.
    town = std::make_unique<Drawer>(town_server->url(), kBots, level, home / "town");
    empty = std::make_unique<Drawer>(empty_server->url(), 0, level, home / "empty");
    const bool town_in = town->joined();
    const bool empty_in = empty->joined();
    ok = town_in && empty_in;
  }
  ~Stage() {
    town.reset();
    empty.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

std::unique_ptr<Stage>& stage() {
  static std::unique_ptr<Stage> s;
  return s;
}

void BM_ClientAtLevel(benchmark::State& state) {
  const int level = int(state.range(0));
  if (!stage()) stage() = std::make_unique<Stage>(level);
  Stage& s = *stage();
  if (!s.ok) {
    state.SkipWithError("a test server did not start, or a client did not join in time (no offscreen GL?)");
    return;
  }
  if (!s.town->level(level) || !s.empty->level(level)) {
    state.SkipWithError("a client did not take the level in time");
    return;
  }
  std::vector<double> frames, floor, tree, floor_tree;
  bool ok = s.empty->turn(kTurn, floor, floor_tree);
  for (auto _ : state) {
    const std::size_t before = frames.size();
    ok = ok && s.town->turn(kTurn, frames, tree);
    ok = ok && s.empty->turn(kTurn, floor, floor_tree);
    if (!ok) break;
    double sum = 0;
    for (std::size_t i = before; i < frames.size(); ++i) sum += frames[i];
    state.SetIterationTime(sum / kTurn / 1000);
  }
  if (!ok) {
    state.SkipWithError("a client stopped answering");
    return;
  }
  if (!s.town->pinned_at(level) || !s.empty->pinned_at(level)) {
    state.SkipWithError("a client's level or render scale moved while it was measured");
    return;
  }
  const double ms = median(frames), base = median(floor);
  state.counters["frame_ms"] = ms;
  state.counters["floor_ms"] = base;
  state.counters["ratio_to_floor"] = base > 0 ? ms / base : 0;
  state.counters["tree_ms"] = median(tree);
  state.counters["floor_tree_ms"] = median(floor_tree);
  state.counters["characters"] = s.town->characters;
  state.counters["join_s"] = s.town->join_s;
  state.counters["floor_join_s"] = s.empty->join_s;
  s.town->passes(state, "pass_");
  s.empty->passes(state, "floor_pass_");
  if (const char* dir = std::getenv("KIV_LOOKS_SHOTS"); dir && *dir) {
    const std::string name = "level_" + std::to_string(level + 1);
    s.town->shot(std::filesystem::absolute(dir) / (name + ".png"));
    s.empty->shot(std::filesystem::absolute(dir) / (name + "_floor.png"));
  }
}
BENCHMARK(BM_ClientAtLevel)
    ->Arg(0)
    ->Arg(4)
    ->Arg(9)
    ->Iterations(kTurns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv

// Started with a place's address in the environment, this program is one of the benchmark's
// drawing clients; otherwise the benchmark. Its clients and servers go before main returns,
// while everything they use is still there.
int main(int argc, char** argv) {
  if (const char* url = std::getenv(kiv::kPlaceVar); url && *url) kiv::draw_for_the_bench(url);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  kiv::stage().reset();
  benchmark::Shutdown();
  return 0;
}
