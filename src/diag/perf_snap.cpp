/*
 * Captures short performance snapshots of the running client and hands them to the hub, to a local
 * folder or to both. `note` feeds the triggers each frame; they may start a capture directly or
 * first ask the hub whether it wants a baseline. A capture installs probes and callbacks with
 * `hook`, waits while they split each frame into phases, removes them with `unhook`, and builds
 * one JSON record from the collected frames. busy_ lets one capture run at a time. Since captures
 * and hub requests suspend, the code after each wait must check that this node still exists before
 * it touches a member.
 */
#include "diag/perf_snap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "assets.h"
#include "build_info.h"
#include "core/settings.h"
#include "diag/redact.h"
#include "launch/account.h"
#include "main_node.h"
#include "phone.h"
#include "place/game_vm.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/scene_tree.h"
#include "platform/window.h"
#include "scene/tree_.h"
#include "world/hlod.h"
#include "world/world.h"

namespace kiv {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A probe: its per-frame and per-tick work runs first or last of all nodes.
class SnapProbe : public Node {
 public:
  SnapProbe(std::string name, std::function<void()> frame, std::function<void()> tick)
      : Node(std::move(name)), frame_(std::move(frame)), tick_(std::move(tick)) {}
  void process(double) override { frame_(); }
  void physics_process(double) override { tick_(); }

 private:
  std::function<void()> frame_, tick_;
};

// The extreme priorities make the two probes bracket the work of the other nodes, provided that
// none of those goes beyond these values.
constexpr int FIRST = -1'000'000'000, LAST = 1'000'000'000;
constexpr double MIB = 1024.0 * 1024.0;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Results over 511 bytes are cut, since snprintf keeps within the buffer and terminates it. The
// arguments pass through C varargs, so strings must come as c_str().
std::string printed(const char* format, auto... v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v...);
  return buf;
}

std::string cut(std::string_view text, std::size_t most) { return std::string(diag::cut_chars(text, most)); }

std::string job_of(const Main& m) {
  if (m.at.is_object())
    if (auto it = m.at.find("job"); it != m.at.end() && it->is_string()) return it->get<std::string>();
  return "";
}

// Whether a file in the snapshot folder is one of ours: "<digits>-<[a-z0-9_-]+>.json".
bool ours(const std::string& name) {
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || !name.ends_with(".json")) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  // The 6 is the dash plus ".json": "1700000000-manual.json" has 22 characters and its dash at 10,
  // leaving 22 - 10 - 6 = 6 for "manual". The suffix holds no dash, so the subtraction cannot go
  // below zero.
  const std::string rest = name.substr(dash + 1, name.size() - dash - 6);
  if (rest.empty()) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Counts the node itself too, so a leaf gives 1. The recursion goes as deep as the tree.
std::int64_t count_under(const Node& n) {
  std::int64_t c = 1;
  for (const auto& k : n.children()) c += count_under(*k);
  return c;
}

}  // namespace

// Leaving the tree and being destroyed both unhook; hooked_ turns the second call into a no-op.
PerfSnap::~PerfSnap() { unhook(); }

void PerfSnap::exit_tree() { unhook(); }

RenderServer* PerfSnap::server() { return server_for_tests ? server_for_tests : Settings::view_server(); }

bool PerfSnap::hub_known() const { return main && main->account && !main->account->hub.empty(); }

void PerfSnap::toast(const std::string& text) const {
  if (main && main->dev) main->dev->say(text);
}

std::string PerfSnap::build_text(const Main& m) {
  // Before a status the server's version reads "unknown": the client's own build id serves.
  if (!m.server_version.empty() && m.server_version != "unknown") return m.server_version;
  return std::string(Main::VERSION());
}

std::string PerfSnap::os_text() { return std::string(build::os()); }

// Works byte by byte, so a UTF-8 "é" becomes %C3%A9 and a space %20. The bytes are read as
// unsigned; a negative char would print as a long run of F digits.
std::string PerfSnap::uri_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~')
      out += char(c);
    else
      out += printed("%%%02X", unsigned(c));
  }
  return out;
}

// The GPU name is cut before it is encoded, so the cut cannot split an escape.
std::string PerfSnap::want_path(const Main& m, const std::string& gpu) {
  return "/v1/perf/want?build=" + uri_encode(build_text(m)) + "&os=" + uri_encode(os_text()) +
         "&gpu=" + uri_encode(cut(gpu, 80)) + "&players=" + std::to_string(m.players.size()) +
         "&job=" + uri_encode(job_of(m));
}

// Walks the whole tree on each call, so the cost grows with the scene.
std::int64_t PerfSnap::node_count() const {
  const SceneTree* t = tree();
  return t && t->root() ? count_under(*t->root()) : 0;
}

double PerfSnap::vram_mb() const {
  const RenderServer* rs = server();
  if (!rs) return 0;
  const auto& st = rs->stats();
  return double(st.texture_bytes + st.mesh_bytes + st.batch_bytes) / MIB;
}

void PerfSnap::reset() { triggers.reset(); }

void PerfSnap::note(double dt) {
  if (!main) return;
  // A running mean: the first frame seeds it, and each later one moves it by the SLOW_FPS share of
  // the difference. With the mean at 60, a 50 ms frame (20 fps) shifts it by -40 * SLOW_FPS. A dt
  // of zero is left out, as it would divide by zero.
  if (dt > 0) fps_ = fps_ == 0 ? 1 / dt : fps_ + (1 / dt - fps_) * SLOW_FPS;
  // The reading is passed as a function, so the tree walk in node_count is paid for only when the
  // triggers call it.
  const PerfTriggers::Action a = triggers.note(dt, double(unix_now()), [this] {
    PerfTriggers::Reading r;
    r.busy = busy_;
    r.live = main->live;
    r.headless = Engine::options().headless;
    r.hub = hub_known();
    r.focus = main->here;
    r.phone = Phone::here();
    r.fps = fps_;
    r.vram_mb = vram_mb();
    r.nodes = node_count();
    return r;
  });
  if (a.kind == PerfTriggers::Action::ask_baseline)
    spawn(ask_baseline(), this);
  else if (a.kind == PerfTriggers::Action::capture)
    start_capture(a.trigger, a.note, false);
}

void PerfSnap::start_capture(std::string trigger, std::string note, bool request_pair) {
  spawn(run(std::move(trigger), std::move(note), request_pair), this);
}

// Awaits the capture and drops its JSON result, which nobody reads when a trigger started it.
Task<void> PerfSnap::run(std::string trigger, std::string note, bool request_pair) {
  auto job = capture(std::move(trigger), std::move(note), request_pair);
  co_await job;
}

Task<void> PerfSnap::ask_baseline() {
  if (!hub_known()) co_return;
  const LifetimeRef life = lifetime();
  auto asked = main->account->ask(want_path(*main, Engine::gpu()));
  const HubReply reply = co_await asked;
  // The expiry test comes first because the other two read members of a node that may have been
  // freed during the request. busy_ is looked at again since another capture may have begun
  // meanwhile.
  if (life.expired() || !inside_tree() || busy_) co_return;
  const auto want = reply.find("want");
  if (want == reply.end() || !want->is_boolean() || !want->get<bool>()) co_return;
  // The type is tested before the typed read, because value() with a string default throws when
  // the field holds another type. A reason that is no string counts as empty and becomes
  // "baseline".
  std::string reason = reply.value("reason", json("")).is_string() ? reply.value("reason", "") : "";
  auto job = capture("want_baseline", reason.empty() ? "baseline" : reason, false);
  co_await job;
}

// A named type rather than a lambda, so that `unhook` can ask the stored std::function whether it
// still holds this object's hook.
struct PerfSnap::AssetHook {
  PerfSnap* snap;
  void operator()(bool begin) const { snap->clock_.to(begin ? PhaseClock::assets : PhaseClock::signals); }
};

// Each callback installed here marks the moment at which one phase ends and the next begins, so
// together they divide up the frame. Everything taken here is given back in `unhook`; a new
// callback needs its counterpart there.
void PerfSnap::hook() {
  if (hooked_) return;
  hooked_ = true;
  frames_ = {};
  // The capture starts somewhere inside a frame, so the first call of first_frame only sets the
  // starting points.
  primed_ = false;
  engine_t_ = 0;
  first_ = add_child(std::make_unique<SnapProbe>(
      "SnapFirst", [this] { first_frame(); },
      [this] {
        clock_.to(PhaseClock::phys);
        clock_.tick();
      }));
  first_->process_priority = FIRST;
  last_ = add_child(std::make_unique<SnapProbe>(
      "SnapLast", [this] { last_frame(); }, [this] { clock_.to(PhaseClock::step); }));
  last_->process_priority = LAST;
  clock_.start();
  if (SceneTree* t = tree())
    signal_ = t->process_frame.connect([this](double) { clock_.to(PhaseClock::signals); }, lifetime());
  // The asset pump's hook is taken only when no other measurement holds it.
  if (!Assets::timer) {
    Assets::timer = AssetHook{this};
    took_assets_ = true;
  }
  *live_ = true;
  if (RenderServer* rs = server()) {
    rs_ = rs;
    // Kept with the pointer so that `unhook` can tell whether this very server still exists.
    rs_serial_ = rs->serial();
    // The end of drawing is armed anew before each draw, from within this callback.
    pre_ = rs->pre_draw_add([this] {
      clock_.to(PhaseClock::render);
      arm_draw_end();
    });
  }
  // Paired with the -1 in `unhook`; one without the other would leave the watch count off by one.
  DevHost::perf_watch(1);
  sub_prev_ = DevHost::perf_snap();
}

void PerfSnap::arm_draw_end() {
  // This callback can still be pending when the hooks are removed or the object is gone. It
  // therefore holds only a weak pointer to the live flag and tests it before it touches clock_.
  if (rs_)
    rs_->after_draw([this, live = std::weak_ptr<bool>(live_)] {
      if (auto l = live.lock(); l && *l) clock_.to(PhaseClock::os);
    });
}

void PerfSnap::unhook() {
  if (!hooked_) return;
  hooked_ = false;
  *live_ = false;
  // Callbacks still pending hold the old flag, which now reads false. A fresh flag is needed
  // because the next `hook` sets *live_ to true, which would wake them again if they shared it.
  live_ = std::make_shared<bool>(false);
  // The server may have been destroyed during the capture, so it is checked before the stored
  // pointer is used.
  if (rs_ && RenderServer::alive(rs_, rs_serial_)) rs_->pre_draw_remove(pre_);
  rs_ = nullptr;
  // Disconnected here because this node can live on after a capture, and the signal would go on
  // switching the clock's phase.
  signal_.disconnect();
  // Another measurement (the Performance panel) may have put its own hook in since.
  if (auto* h = Assets::timer.target<AssetHook>(); took_assets_ && h && h->snap == this) Assets::timer = nullptr;
  took_assets_ = false;
  if (first_) first_->queue_free();
  if (last_) last_->queue_free();
  first_ = last_ = nullptr;
  DevHost::perf_watch(-1);
}

void PerfSnap::last_frame() {
  clock_.to(PhaseClock::deferred);
  // The time from the first probe to the last one, which is the per-frame work of the nodes
  // between them.
  script_us_ = clock_.now() - first_at_;
}

// Closes the frame that began at the previous call: a frame is measured from one run of the first
// probe to the next, so it includes drawing and any waiting in between. The stretch before the
// first call is thrown away.
void PerfSnap::first_frame() {
  const std::int64_t t = clock_.now();
  const DevHost::Totals subs = DevHost::perf_snap();
  if (!primed_) {
    primed_ = true;
    first_at_ = t;
    script_us_ = 0;
    clock_.take();
    sub_prev_ = subs;
    return;
  }
  SnapFrames::Raw raw;
  // Microseconds to milliseconds: a difference of 16700 gives 16.7, and engine_t_ below grows by
  // 0.0167 s.
  raw.frame = double(t - first_at_) / 1000;
  raw.script = double(std::max<std::int64_t>(script_us_, 0)) / 1000;
  engine_t_ += raw.frame / 1000;
  first_at_ = t;
  // The totals only accumulate, so one frame's share is the difference from the last snapshot. A
  // key missing on either side counts as 0, and a total that shrank gives 0 rather than a negative
  // time.
  auto grew = [&](std::string_view key) {
    auto a = subs.find(key);
    auto b = sub_prev_.find(key);
    const double now = a == subs.end() ? 0 : a->second, was = b == sub_prev_.end() ? 0 : b->second;
    return std::max(now - was, 0.0) / 1000;
  };
  for (std::size_t i = 0; i < SnapFrames::SUBS.size(); ++i) raw.subs[i] = grew(SnapFrames::SUBS[i]);
  for (std::size_t i = 0; i < SnapFrames::SCENE.size(); ++i) raw.scene[i] = grew(SnapFrames::SCENE[i]);
  sub_prev_ = subs;

  SnapFrames::Own own;
  if (main) {
    // A car of one's own means both driving and seated. Otherwise the thing the player is on
    // decides: a VehicleSeat counts as driving, anything else only as seated.
    if (main->my_car()) {
      own.driving = own.seated = true;
    } else if (EntPtr me = main->me()) {
      if (me->on != 0) {
        own.seated = true;
        if (main->dm)
          if (const auto* n = main->dm->get(me->on)) own.driving = n->cls == "VehicleSeat";
      } else if (me->seat != 0) {
        own.seated = true;
      }
    }
    if (EntPtr me = main->me()) own.pos = std::array<double, 3>{me->cur.v[0], me->cur.v[1], me->cur.v[2]};
  }
  frames_.own(engine_t_, own);

  if (const RenderServer* rs = server()) {
    const auto& st = rs->stats();
    raw.draw_cpu = st.cpu_render_ms;
    raw.gpu = st.gpu_ms;
    raw.visible = double(st.counters.triangles);
    raw.prims = double(st.counters.triangles);
    raw.setup = st.cpu_build_ms;
  }
  // Takes the phase times gathered since the last call, so that each frame starts from none.
  raw.phases = clock_.take();
  frames_.add(raw);
}

// Answers the record, the local path and the hub's reply, or an object with "error". Once busy_ is
// set, a path that leaves while the node is alive must clear it, or later captures would be
// refused; a path that finds the node freed must not touch it.
Task<json> PerfSnap::capture(std::string trigger, std::string note, bool request_pair) {
  if (busy_) co_return json{{"error", "capture already running"}};
  SceneTree* t = tree();
  if (!main || !t) co_return json{{"error", "client not ready"}};
  // Set before the first wait, so a second capture started in the meantime is turned away above.
  busy_ = true;
  const bool manual = trigger == "manual";
  if (manual) toast("Capturing 2s performance snapshot...");
  hook();

  // The script profile, when the built-in VM runs and nobody else profiles.
  bool profiling = false;
  if (main->vm && main->vm->mode == "core" && main->vm->vm) {
    const json state = main->vm->vm->prof("state");
    if (state.is_object() && !state.value("scripts", false)) {
      const json started = main->vm->vm->prof("start sample 1000");
      // A string in reply counts as not started. The flag then keeps the "stop" below from ending
      // a profile that this capture does not own.
      profiling = !started.is_string();
    }
  }

  const LifetimeRef life = lifetime();
  auto waited = t->wait(capture_s);
  co_await waited;
  // Freed meanwhile: the destructor took the hooks away already.
  if (life.expired()) co_return json{{"error", "exited tree"}};
  // Unhooked before the record is built, so that building it does not count as frame time.
  unhook();

  json functions = json::array();
  double gc_ms = 0;
  // Checked again from the start, since the client or its VM may have gone during the wait.
  if (profiling && main && main->vm && main->vm->vm) {
    const json report = main->vm->vm->prof("stop");
    if (report.is_object() && !report.contains("why")) {
      functions = SnapStats::functions(report);
      if (auto gc = report.find("gc"); gc != report.end() && gc->is_number())
        gc_ms = SnapStats::round(gc->get<double>() / 1000, 2);
    }
  }
  if (!inside_tree() || !main) {
    busy_ = false;
    co_return json{{"error", "exited tree"}};
  }

  const ordered_json snap = record(trigger, note, request_pair, functions, gc_ms);
  const std::string culprit = snap["frame"]["culprit"];
  std::filesystem::path local;
  const bool hub = hub_known();
  // An automatic capture with a hub leaves no file, even if the hub then turns it down.
  if (manual || !hub) local = keep_copy(Files::user_dir() / FOLDER, unix_now(), trigger, snap);

  json reply = json::object();
  if (hub) {
    auto sent = main->account->ask("/v1/perf/snapshot", json(snap));
    reply = co_await sent;
    // Freed during the request: busy_ belongs to the dead node, so it is not reset here.
    if (life.expired()) co_return json{{"error", "exited tree"}};
  }
  busy_ = false;
  const bool accepted = reply.is_object() && reply.value("accepted", json(false)).is_boolean() &&
                        reply.value("accepted", false);
  // An accepted snapshot is announced by its number, else a local copy by its file name. The last
  // branch is left for a manual capture that was not accepted and whose copy could not be written
  // either.
  if (accepted) {
    toast(printed("Snapshot #%d (%s \u00b7 score %.0f)",
                  reply.value("id", json(0)).is_number() ? reply.value("id", 0) : 0, culprit.c_str(),
                  reply.value("score", json(0)).is_number() ? reply.value("score", 0.0) : 0.0));
  } else if (!local.empty()) {
    toast(printed("Snapshot saved (%s): %s", culprit.c_str(), local.filename().string().c_str()));
  } else if (manual) {
    const json why = reply.is_object() ? reply.value("reason", json("")) : json("");
    const std::string reason = why.is_string() ? why.get<std::string>() : "";
    toast("Snapshot skipped: " + (reason.empty() ? std::string("offline") : reason));
  }
  co_return json{
      {"snap", json(snap)}, {"local_path", local.empty() ? std::string() : local.string()}, {"hub", reply}};
}

ordered_json PerfSnap::env_object() const {
  ordered_json env;
  env["quality"] = Settings::level;
  int w = 0, h = 0;
  double scale = 1;
  int msaa = 0;
  if (const Window* win = Engine::window()) {
    const Float2 px = win->pixel_size();
    w = int(px.x);
    h = int(px.y);
  }
  if (RenderServer* rs = server()) {
    const auto view = rs->main_viewport();
    // Without a window, or with one of zero width, the size of the main view stands in.
    if (w == 0) {
      const Float2 s = rs->viewport_size(view);
      w = int(s.x);
      h = int(s.y);
    }
    scale = rs->viewport_render_scale(view);
    msaa = int(rs->viewport_quality(view).msaa);
  }
  env["res"] = printed("%dx%d", w, h);
  env["scale"] = SnapStats::round(scale, 2);
  env["msaa"] = msaa;
  env["ping"] = main ? std::lround(main->rtt) : 0;
  const ordered_json motion = frames_.motion();
  for (const auto& [k, v] : motion.items()) env[k] = v;
  return env;
}

// Null in both places means that the far field is absent or not ready, which a reader can tell
// from a true 0. The second number adds the work in progress to the queue: 5 queued and 2 busy
// give 7. A negative busy is raised to 0 before the cast, which would otherwise wrap it to a huge
// count.
std::pair<json, json> PerfSnap::far_field(const Hlod* far) {
  if (!far || !far->ready_) return {nullptr, nullptr};
  return {far->active_hlod.size(), far->queue.size() + std::size_t(std::max(far->busy, 0))};
}

ordered_json PerfSnap::scene_object() const {
  ordered_json scene;
  const RenderServer* rs = server();
  // One copy of the counters serves the whole object, so its figures belong together. Without a
  // renderer they stay at their defaults.
  const FrameStats st = rs ? rs->stats() : FrameStats{};
  scene["calls"] = st.counters.draw_calls;
  scene["tris"] = st.counters.triangles;
  scene["objects"] = st.counters.instances;
  const ordered_json prims = frames_.primitives();
  for (const auto& [k, v] : prims.items()) scene[k] = v;
  const auto [masked, waiting] = far_field(main && main->world ? main->world->hlod : nullptr);
  scene["hlod_masked"] = masked;
  scene["hlod_waiting"] = waiting;
  // The replicated scene does not report the lamps that cast shadows yet.
  scene["shadow_lights"] = nullptr;
  scene["textures_mb"] = SnapStats::round(double(st.texture_bytes) / MIB, 1);
  scene["buffers_mb"] = SnapStats::round(double(st.mesh_bytes + st.batch_bytes) / MIB, 1);
  scene["vram_mb"] = SnapStats::round(double(st.texture_bytes + st.mesh_bytes + st.batch_bytes) / MIB, 1);
  scene["nodes"] = node_count();
  scene["dm"] = main && main->dm ? main->dm->all.size() : 0;
  scene["views"] = main && main->dm ? main->dm->views.size() : 0;
  return scene;
}

json PerfSnap::ui_names() const {
  json out = json::array();
  if (!main || !main->dm) return out;
  std::vector<std::pair<Tree_::Id, std::string>> found;
  for (const auto& [id, n] : main->dm->all) {
    if (!n || n->cls != "ScreenGui") continue;
    // Only an explicit false hides a ScreenGui from the list; a missing or odd "Enabled" counts as
    // shown.
    if (auto e = n->p.find("Enabled"); e != n->p.end() && e->is_boolean() && !e->get<bool>()) continue;
    auto name = n->p.find("Name");
    std::string text = name != n->p.end() && name->is_string() ? name->get<std::string>() : "ScreenGui";
    found.emplace_back(id, cut(text, 48));
  }
  // Sorted by id before the limit of 30 is applied, so the same scene gives the same names
  // whatever order the map holds them in.
  std::sort(found.begin(), found.end());
  for (std::size_t i = 0; i < found.size() && i < 30; ++i) out.push_back(found[i].second);
  return out;
}

// Dereferences main without a test, so the caller must have checked it, as `capture` does after
// its wait. The frames must still be those of the finished capture, since the next `hook` empties
// them.
ordered_json PerfSnap::record(const std::string& trigger, const std::string& note, bool pair,
                              const json& functions, double gc_ms) const {
  const SnapStats::Means means = frames_.means();
  const std::string culprit = SnapStats::culprit(means, functions);
  ordered_json r;
  r["kind"] = "client";
  r["trigger"] = trigger;
  r["build"] = build_text(*main);
  r["job"] = job_of(*main);
  r["os"] = os_text();
  r["gpu"] = cut(Engine::gpu(), 96);
  r["players"] = main->players.size();
  // A step's note is any text: it goes through the same redaction as the log lines we report.
  r["note"] = cut(diag::clean_line(note), 160);
  r["request_pair"] = pair;
  r["env"] = env_object();
  r["frame"] = frames_.frame(fps_, culprit);
  r["scene"] = scene_object();
  r["luau"] = ordered_json(functions);
  r["gc_ms"] = gc_ms;
  // The VM offers no collector counters to the client yet.
  r["vm_gc"] = ordered_json::object();
  r["ui"] = ordered_json(ui_names());
  return r;
}

// Answers the path of the new file, or an empty path when the folder or the file could not be
// made, which `capture` reads as "no copy". The folder is closed to other users before anything is
// written into it.
std::filesystem::path PerfSnap::keep_copy(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                          const std::string& trigger, const ordered_json& record) {
  if (!Files::make_dirs(folder) || !Files::set_permissions(folder, 0700)) {
    log::warning("SNAP the snapshot folder could not be made private");
    return {};
  }
  const std::filesystem::path path = folder / PerfTriggers::file_name(unix_seconds, trigger);
  // The replace handler swaps invalid UTF-8 for a substitute character; the default one would
  // throw on a stray byte in a name or note.
  if (!Files::write_atomic(path, record.dump(1, '\t', false, ordered_json::error_handler_t::replace), 0600)) {
    log::warning("SNAP the snapshot could not be written");
    return {};
  }
  // The oldest copies go (by their time, then name); files of other patterns are left alone.
  std::vector<std::pair<std::int64_t, std::filesystem::path>> copies;
  for (const auto& p : Files::list(folder)) {
    const std::string name = p.filename().string();
    if (!ours(name)) continue;
    // strtoll stops at the dash, so the copies sort by the number and not as text, where "9-"
    // would come after "10-".
    copies.emplace_back(std::strtoll(name.c_str(), nullptr, 10), p);
  }
  std::sort(copies.begin(), copies.end());
  // Adding KEPT to i, rather than taking it from the size, avoids an unsigned wrap when there are
  // fewer copies than that. The file just written is spared even if it sorts among the oldest, as
  // it can after the system clock was set back.
  for (std::size_t i = 0; i + KEPT < copies.size(); ++i)
    if (copies[i].second != path) Files::remove(copies[i].second);
  return path;
}

}  // namespace kiv
