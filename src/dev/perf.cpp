/*
 * Feeds a frame graph from hooks placed around the client's frames and shows its ring as bars,
 * tables and text lines. Opening resets the graph, then installs stamp nodes, the tree signal and
 * renderer callbacks; these report moments to the graph, which gets counters and render timings
 * through its count and measure functions. A quarter-second tick, a pick or a hold runs numbers(),
 * which moves summaries and the shown record into the widgets. Closing has to undo the hooks,
 * since their callbacks carry a raw pointer to the panel. inject() checks the accounting by
 * burning known time in one phase and comparing records from before and during it.
 */
#include "dev/perf.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "assets.h"
#include "core/settings.h"
#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/table.h"
#include "main_node.h"
#include "platform/canvas_layer.h"
#include "platform/engine.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"
#include "world/mirror.h"
#include "world/world.h"

namespace kiv {

namespace {

// A node whose per-frame and per-tick callbacks run a stamp.
class Stamp : public Node {
 public:
  Stamp(std::string name, std::function<void()> frame, std::function<void()> tick)
      : Node(std::move(name)), frame_(std::move(frame)), tick_(std::move(tick)) {}
  // Both callbacks are called without a test, so a stamp that needs just one must pass an empty
  // lambda for the other; an empty std::function would throw.
  void process(double) override { frame_(); }
  void physics_process(double) override { tick_(); }

 private:
  std::function<void()> frame_, tick_;
};

// Busy-waits, as the code it stands in for would: the time must land in the phase, not in a
// sleep the operating system bills elsewhere.
void spin(FrameGraph& g, double ms) {
  // The deadline is in whole microseconds on the graph's own clock: 2.5 ms adds 2500. Zero or a
  // negative time returns at once.
  const std::int64_t until = g.clock_us() + std::int64_t(ms * 1000);
  while (g.clock_us() < until) {
  }
}

// The position here is the index into Counts::sub_us, and the count lambda in hook() loops over
// exactly these five.
constexpr std::string_view SUB[5] = {"luau", "sim", "flush", "ui", "stream"};

}  // namespace

// The asset pump's hook while this panel holds it; the type tells whose it is.
struct PerfAssetHook {
  Perf* perf;
  void operator()(bool begin) const { perf->graph.assets(begin); }
};

namespace {

// The stacked bars of the ring, the GPU line and the guide lines.
class Graph : public Control, public DevType {
 public:
  // The minimum width is 94 * 7 + 8 = 666 pixels; start() raises the minimum height from 100 to
  // 160.
  explicit Graph(Perf& p) : perf_(p) { custom_min_size = {94 * 7.0f + 8, 100}; }
  // A left click picks the frame under the pointer and holds the picture.
  bool gui_input(const UiEvent& e, Vec2 local) override {
    if (e.kind != UiEvent::Kind::press || e.button != 1) return false;
    perf_.graph.click(local.x, size().x);
    // Refreshed here because tick() skips its refresh while the graph is held.
    perf_.numbers();
    return true;
  }
  void draw(CanvasLayer& layer) const override {
    const Vec2 s = size();
    layer.add_rect({{}, s}, FIELD);
    // Pixels per millisecond, with one text row kept free at the top for the caption: a frame of
    // exactly `full` ms ends just below it. numbers() keeps `full` at 20 or more, so the division
    // is sound.
    const float scale = (s.y - ROW) / float(perf_.full);
    const float w = s.x / float(FrameGraph::N);
    const auto& g = perf_.graph;
    for (int i = 0; i < FrameGraph::N; ++i) {
      // A slot stays empty until a frame has been written to it, as after a reset.
      if (!g.data[std::size_t(i)]) continue;
      const auto& bar = g.bars[std::size_t(i)];
      for (int k = 0; k < FrameGraph::BUCKETS; ++k) {
        // Each bucket holds its lower and upper edge in ms within the stack. y grows downward, so
        // the upper edge gives the rectangle's top, and a bucket with any time gets at least one
        // pixel.
        const auto [lo, hi] = bar[std::size_t(k)];
        if (hi <= lo) continue;
        const float y0 = s.y - hi * scale, h = std::max((hi - lo) * scale, 1.0f);
        layer.add_rect({{float(i) * w, y0}, {std::max(w, 1.0f), h}},
                       FrameGraph::PARTS[std::size_t(k)].colour);
      }
      const float gy = s.y - float(g.data[std::size_t(i)]->gpu) * scale;
      layer.add_rect({{float(i) * w, gy - 1}, {std::max(w, 1.0f), 2}}, FrameGraph::GPU);
    }
    for (double guide : {16.7, 33.3}) {
      // A guide outside the range is left out: with `full` at 20 the 16.7 line shows and the 33.3
      // line does not.
      if (guide >= perf_.full) continue;
      const float y = s.y - float(guide) * scale;
      layer.add_rect({{0, y}, {s.x, 1}}, {1, 1, 1, 0.25f});
      char text[16];
      std::snprintf(text, sizeof text, "%.1f ms", guide);
      put(layer, s.x - 60, y - ROW, text, DIM);
    }
    // The chosen frame, or the next slot to be written; none while an archived hitch shows.
    if (!g.archived) {
      if (g.chosen >= 0)
        layer.add_rect({{float(g.chosen) * w, 0}, {1, s.y}}, {1, 1, 1, 1});
      else
        layer.add_rect({{float(g.at) * w, 0}, {1, s.y}}, {1, 1, 1, 0.5f});
    }
    put(layer, 4, 0, "Frame time by task   Red line: GPU", DIM);
  }

 private:
  Perf& perf_;
};

}  // namespace

Perf::Perf() : Panel_() {
  set_name("Performance");
  dock = "loose";
  wide_ = WIDE;
  tall = TALL;
  spot = {X, Y};
}

// The hooks capture this panel, so they must go before it does, even if it was never shut; after
// shut() this does nothing.
Perf::~Perf() { unhook(); }

// May be null, so each caller tests the result before using it.
RenderServer* Perf::server() { return server_for_tests ? server_for_tests : Settings::view_server(); }

void Perf::start() {
  title = "Performance";
  box->add<Graph>(*this)->custom_min_size.y = 160;
  // Ten rows of two groups: the first ten columns of the graph on the left, the rest on the right.
  std::vector<Table::Col> cols;
  // Each side adds five columns, which puts the two "frame" columns at indices 1 and 6, where
  // numbers() rewrites their titles. Changing the columns here means changing those indices and
  // the cells of phase_row() too.
  for (int side = 0; side < 2; ++side)
    cols.insert(cols.end(), {{"ms", 17}, {"frame", 6, true}, {"avg", 6, true}, {"p95", 6, true}, {"max", 7, true}});
  table_ = box->add<Table>(std::move(cols), [this](int i) { return phase_row(i); });
  table_->set_count(PHASE_ROWS);
  lines_ = box->add<Bar>();
  long_ = box->add<Table>(
      std::vector<Table::Col>{
          {"Long frames", 11}, {"ms", 6, true}, {"Most of it", 22}, {"What happened in it", 0}},
      [this](int i) -> std::vector<Table::Cell> {
        const auto& h = graph.hitches;
        // The table can ask for a row that the list does not have; that gives no cells.
        if (i < 0 || std::size_t(i) >= h.size()) return {};
        // Newest first.
        const FrameGraph::Record& r = h[h.size() - 1 - std::size_t(i)];
        char ms[16];
        std::snprintf(ms, sizeof ms, "%.0f", r.all);
        return {Table::Cell(std::to_string(r.n), DIM), Table::Cell(ms, r.all > 50 ? BAD : WARN),
                Table::Cell(r.most), Table::Cell(r.why)};
      });
  char empty[80];
  std::snprintf(empty, sizeof empty, "none so far (over %d ms, and 1.6 times the usual)",
                int(FrameGraph::LIMIT));
  long_->empty = empty;
  long_->picked.connect([this](int i, float, UiEvent) { pick(i); });
  samples_ = box->add<Bar>();
  // Only a name found in MODES starts a sample; anything else the bar reports is ignored.
  samples_->pressed.connect([this](const std::string& mode) {
    if (std::find(FrameSample::MODES.begin(), FrameSample::MODES.end(), mode) != FrameSample::MODES.end())
      spawn(sample(mode), this);
  });
  sample_bar("");
}

// Fills only what can be read now: without a render server or a tree their keys stay absent, so
// readers such as numbers() test for a key before taking it.
void Perf::counters(FrameGraph::Counts& c) const {
  FrameGraph::Display& d = c.display;
  if (RenderServer* rs = server()) {
    const ViewportId v = rs->main_viewport();
    d.scale = rs->viewport_render_scale(v);
    const Float2 px = rs->viewport_size(v);
    d.width = int(px.x);
    d.height = int(px.y);
    const Msaa m = rs->viewport_quality(v).msaa;
    // Stored as a step rather than a sample count: off is 0, x2 is 1, x4 is 2 and anything else is
    // 3.
    d.msaa = m == Msaa::off ? 0 : m == Msaa::x2 ? 1 : m == Msaa::x4 ? 2 : 3;
    const auto& st = rs->stats();
    c.now["vram"] = double(st.texture_bytes + st.mesh_bytes + st.batch_bytes);
    c.now["MESH"] = double(st.pipelines.mesh);
    c.now["SURFACE"] = double(st.pipelines.surface);
    c.now["DRAW"] = double(st.pipelines.draw);
    c.now["SPECIALIZATION"] = double(st.pipelines.specialization);
  }
  if (const SceneTree* t = tree()) c.now["nodes"] = double(t->node_count());
  // The room reflections' captures; the node goes with its world.
  c.now["mirror"] = mirror_ && !mirror_life_.expired() ? double(mirror_->taken) : 0.0;
  d.auto_scale = Settings::text("resolution") == "auto";
  d.cap = int(std::lround(Engine::frame_cap()));
  d.level = Settings::tag(Settings::level);
  c.now["ok"] = double(Assets::loaded.size());
  c.now["bad"] = double(Assets::lost.size());
  c.now["wait"] = double(Assets::waiting.size());
  if (dev) {
    c.now["log"] = double(dev->log_.total());
    if (auto line = dev->log_.newest()) c.newest_log = line->text;
    if (Main* m = dev->main) {
      if (m->dm) c.now["dm"] = double(m->dm->all.size());
      c.now["ents"] = double(m->ents.size());
    }
  }
}

// Rows run opposite to the stored list: with five hitches, row 0 is index 4. The row is checked
// against the present list, which may differ from the one that was drawn.
void Perf::pick(int row) {
  const auto& h = graph.hitches;
  if (row < 0 || std::size_t(row) >= h.size()) return;
  graph.pick(h.size() - 1 - std::size_t(row));
  numbers();
}

// Row i pairs column i with column i + PHASE_ROWS, so row 3 shows columns 3 and 13. Each half adds
// five cells in the order of the titles set in start().
std::vector<Table::Cell> Perf::phase_row(int i) const {
  std::vector<Table::Cell> row;
  if (i < 0 || i >= PHASE_ROWS) return row;
  const auto s = graph.summary();
  const FrameGraph::Record* shown = graph.shown();
  for (std::size_t j : {std::size_t(i), std::size_t(i + PHASE_ROWS)}) {
    // Past the last column the right half is left off, and the row ends after five cells.
    if (j >= FrameGraph::COLS.size()) break;
    const std::string_view key = FrameGraph::COLS[j];
    // Names and inks for the three columns that are not buckets; for a bucket, the lookup below
    // replaces both.
    std::string name = key == "all" ? "whole frame" : key == "rest" ? "untracked" : key == "gpu" ? "GPU" : "";
    Color ink = key == "all" ? Color{1, 1, 1, 1} : key == "rest" ? DIM : key == "gpu" ? FrameGraph::GPU : TEXT;
    if (const int b = FrameGraph::bucket(key); b >= 0) {
      name = std::string(FrameGraph::PARTS[std::size_t(b)].label);
      ink = FrameGraph::PARTS[std::size_t(b)].colour;
    }
    row.emplace_back(name, ink);
    // A value: the whole frame's in white, a near-zero one dimmed.
    auto value = [&](std::optional<double> v) {
      if (!v) return Table::Cell("-", DIM);
      char text[16];
      std::snprintf(text, sizeof text, "%.1f", *v);
      // The dimming limit matches the one printed decimal: 0.04 prints as 0.0 and is dimmed, 0.06
      // prints as 0.1 and is not.
      return Table::Cell(text, key == "all" ? Color{1, 1, 1, 1} : std::fabs(*v) < 0.05 ? DIM : TEXT);
    };
    row.push_back(value(shown ? std::optional(column(*shown, key)) : std::nullopt));
    const auto it = s.find(std::string(key));
    // Summary entries 0, 2 and 3 go under avg, p95 and max; entry 1 has no column. A missing or
    // non-numeric entry becomes a dash.
    for (std::size_t k : {0, 2, 3})
      row.push_back(value(it != s.end() && it->size() > k && (*it)[k].is_number()
                              ? std::optional((*it)[k].get<double>())
                              : std::nullopt));
  }
  return row;
}

// Shared by the phase table and inject(), so both read a record alike. A key that is neither
// special nor a bucket gives 0.
double Perf::column(const FrameGraph::Record& r, std::string_view key) {
  if (key == "all") return r.all;
  if (key == "rest") return r.rest;
  if (key == "gpu") return r.gpu;
  const int b = FrameGraph::bucket(key);
  return b >= 0 ? r.t[std::size_t(b)] : 0;
}

// The reset comes first so that the new session starts without old frames. The mirror is looked up
// on each opening because the world may have changed, and its lifetime reference lets counters()
// notice when it has gone.
void Perf::opened() {
  graph.reset();
  hook();
  mirror_ = mirror_for_tests;
  if (!mirror_ && dev && dev->main && dev->main->world) mirror_ = dev->main->world->mirror;
  mirror_life_ = mirror_ ? mirror_->lifetime() : LifetimeRef{};
}

void Perf::shut() { unhook(); }

void Perf::hook() {
  // first_ doubles as the mark that the hooks are in place, so a second call adds nothing;
  // unhook() tests and clears the same pointer.
  if (first_) return;
  Node* at = dev ? static_cast<Node*>(dev) : static_cast<Node*>(this);
  first_ = at->add_child(std::make_unique<Stamp>(
      "PerfFirst", [this] { graph.frame_first(tree() ? tree()->frames() : 0); },
      [this] { graph.tick_first(); }));
  // The extreme priorities put the two stamps around the other nodes' callbacks; a node with a
  // priority outside this range would fall outside the measured span.
  first_->process_priority = -1'000'000'000;
  last_ = at->add_child(std::make_unique<Stamp>(
      "PerfLast", [this] { graph.frame_last(); }, [this] { graph.tick_last(); }));
  last_->process_priority = 1'000'000'000;
  if (SceneTree* t = tree())
    signal_ = t->process_frame.connect([this](double) { graph.signal(); }, lifetime());
  // Paired with perf_watch(-1) in unhook(); the two must stay balanced.
  DevHost::perf_watch(1);
  // The totals keep growing, so this first reading is the base: if one stands at 5000 now and at
  // 5200 at the next count, that count reports 200, not 5200.
  sub_prev_ = DevHost::perf_snap();
  sub_primed_ = true;
  graph.count = [this] {
    FrameGraph::Counts c;
    if (RenderServer* rs = server()) {
      const auto& st = rs->stats();
      c.calls = double(st.counters.draw_calls);
      c.tris = double(st.counters.triangles);
      c.objects = double(st.counters.instances);
    }
    const DevHost::Totals now = DevHost::perf_snap();
    for (std::size_t k = 0; k < 5; ++k) {
      auto a = now.find(SUB[k]);
      auto b = sub_prev_.find(SUB[k]);
      // A total that fell since the last reading counts as 0 rather than as negative time, and one
      // that was not there before counts from 0.
      if (sub_primed_ && a != now.end())
        c.sub_us[k] = std::max(a->second - (b != sub_prev_.end() ? b->second : 0), 0.0);
    }
    sub_prev_ = now;
    counters(c);
    return c;
  };
  graph.measure = [this] {
    FrameGraph::Drawn d;
    if (RenderServer* rs = server()) {
      const auto& st = rs->stats();
      d.setup_ms = st.cpu_build_ms;
      d.draw_ms = st.cpu_render_ms;
      d.gpu_ms = st.gpu_ms;
      // The boards, mirror plates and viewport frames drawn in that frame.
      std::vector<std::pair<std::uint32_t, double>> readings;
      for (ViewportId v : rs->viewports())
        if (v != rs->main_viewport()) readings.emplace_back(std::uint32_t(v), rs->viewport_cpu_ms(v));
      // views_ carries the last readings from one call to the next, and unhook() clears it so that
      // a new session does not compare with old ones.
      d.views_ms = FrameGraph::seen(views_, readings);
    }
    return d;
  };
  // The asset pump's time is its own bucket.
  Assets::timer = PerfAssetHook{this};
  *live_ = true;
  // The serial is kept beside the pointer so that unhook() can ask whether this server still
  // exists before it touches it.
  if (RenderServer* rs = server()) {
    hooked_ = rs;
    hooked_serial_ = rs->serial();
    // The after-draw callback runs once, so the start of each drawing has to arm it anew.
    pre_ = rs->pre_draw_add([this] {
      graph.draw_begin();
      arm_draw_end();
    });
  }
}

void Perf::arm_draw_end() {
  if (hooked_)
    hooked_->after_draw([this, live = std::weak_ptr<bool>(live_)] {
      // This callback is not removed on closing and may run later. The flag is tested before
      // `this` is used: a destroyed panel makes the lock fail, and a closed one has set the flag
      // to false.
      if (auto l = live.lock(); l && *l) graph.draw_end();
    });
}

void Perf::unhook() {
  if (!first_) return;
  *live_ = false;
  // A fresh flag for the next session. If the old one were reused, reopening would set it to true
  // again, and a callback still pending from before would report a drawing end to the new session.
  live_ = std::make_shared<bool>(false);
  if (hooked_ && RenderServer::alive(hooked_, hooked_serial_)) hooked_->pre_draw_remove(pre_);
  hooked_ = nullptr;
  signal_.disconnect();
  // A performance snapshot that took the pump's hook since keeps it.
  if (auto* h = Assets::timer.target<PerfAssetHook>(); h && h->perf == this) Assets::timer = nullptr;
  first_->queue_free();
  last_->queue_free();
  first_ = last_ = nullptr;
  // An inject() may still be waiting; clearing spin_ here keeps its guard from freeing the node a
  // second time.
  if (spin_) spin_->queue_free();
  spin_ = nullptr;
  DevHost::perf_watch(-1);
  sub_prev_.clear();
  sub_primed_ = false;
  views_.clear();
  graph.count = nullptr;
  graph.measure = nullptr;
  mirror_ = nullptr;
  mirror_life_.reset();
  graph.reset();
}

void Perf::tick(double dt) {
  slow += dt;
  // Time goes on adding up while held, so the first tick after a release refreshes at once.
  if (slow < 0.25 || graph.held) return;
  slow = 0;
  numbers();
}

void Perf::hold(bool on) {
  graph.hold(on);
  numbers();
}

void Perf::numbers() {
  const auto s = graph.summary();
  if (auto it = s.find("all"); it != s.end()) {
    // The peak is taken afresh from the ring, so it falls again once a long frame has left it.
    // With no summary the old peak stays.
    graph.top = 0;
    for (const auto& r : graph.data)
      if (r) graph.top = std::max(graph.top, r->all);
  }
  // Each call moves the range a tenth of the way to 110% of the peak, so that the graph does not
  // jump: from 50 with a peak of 100 it goes to 50 + (110 - 50) * 0.1 = 56. The result stays
  // within 20 and 120.
  full = std::clamp(full + (graph.top * 1.1 - full) * 0.1, 20.0, 120.0);
  // Both "frame" titles name the shown frame when one is picked.
  const FrameGraph::Record* shown = graph.shown();
  if (table_) {
    const std::string frame = (graph.archived || graph.chosen >= 0) && shown ? std::to_string(shown->n) : "last";
    table_->cols[1].title = table_->cols[6].title = frame;
    table_->set_count(PHASE_ROWS);
  }
  if (lines_) {
    std::vector<Bar::Item> items;
    // Without a summary or a shown record the items stay empty, which clears the bar.
    if (auto it = s.find("all"); it != s.end() && shown) {
      const double mean = (*it)[0].get<double>();
      const auto& c = shown->counts;
      char text[200];
      // The rate comes from the ring's mean frame time, 1000 / 16.7 giving 60, while the other
      // figures belong to the shown frame alone.
      std::snprintf(text, sizeof text, "%d fps  %s calls  %s tris  %s objects  %s VRAM  %d nodes",
                    mean > 0 ? int(std::lround(1000 / mean)) : 0, thousands(std::int64_t(c.calls)).c_str(),
                    thousands(std::int64_t(c.tris)).c_str(), thousands(std::int64_t(c.objects)).c_str(),
                    bytes(std::int64_t(c.now.contains("vram") ? c.now.at("vram") : 0)).c_str(),
                    int(c.now.contains("nodes") ? c.now.at("nodes") : 0));
      items.push_back({"", text, false, TEXT});
      items.push_back({"", FrameGraph::display_line(*shown), false, DIM});
    }
    lines_->fill(std::move(items));
  }
  if (long_) long_->set_count(int(graph.hitches.size()));
  char text[64];
  std::snprintf(text, sizeof text, "Alt+P   %d long frames", int(graph.hitches.size()));
  // Archived is tested before held, so its note wins when both are set.
  std::string note = graph.archived ? "Older than graph   Shift+F8 resumes"
                     : graph.held   ? "Click a frame   Shift+F8 resumes"
                                    : text;
  if (!graph.held && dev && dev->allowed == "yes") note += "   Ctrl+F6: what ran when";
  set_note(note);
}

// The strings are taken by value because the coroutine outlives the caller's arguments across its
// waits.
Task<nlohmann::json> Perf::inject(std::string phase, double ms, int count) {
  auto into = std::find_if(INTO.begin(), INTO.end(), [&](const auto& p) { return p.first == phase; });
  if (into == INTO.end() || !first_ || !tree()) {
    std::string names;
    for (const auto& [p, b] : INTO) names += (names.empty() ? "" : "|") + std::string(p);
    co_return nlohmann::json{{"error", "inject " + names + " <ms>, with this window open"}};
  }
  SceneTree* t = tree();
  // These undisturbed frames supply the baseline: the 20 records up to `from` are read from the
  // ring at the end.
  for (int i = 0; i < 24; ++i) co_await t->process_frame.next();
  const std::int64_t from = t->frames();
  // The hooks share a count and a switch with this wait; the guard switches them off and
  // removes them however the wait ends, also when it is dropped half way.
  struct Shared {
    int calls = 0;
    bool live = true;
  };
  auto st = std::make_shared<Shared>();
  FrameGraph* g = &graph;
  auto work = [g, ms, st] {
    // A deferred or after-draw call can arrive once the test is over; it then returns before
    // touching the graph, which might be gone.
    if (!st->live) return;
    spin(*g, ms);
    ++st->calls;
  };
  RenderServer* rs = server();
  const std::uint64_t serial = rs ? rs->serial() : 0;
  struct Guard {
    Perf* perf;
    std::shared_ptr<Shared> st;
    Connection hooked;
    RenderServer* rs;
    std::uint64_t serial;
    RenderServer::HookId pre = 0;
    ~Guard() {
      st->live = false;
      hooked.disconnect();
      // A hook id of 0 means none was added. The server is checked by its serial because it may
      // have gone during the waits.
      if (pre && RenderServer::alive(rs, serial)) rs->pre_draw_remove(pre);
      if (perf->spin_) perf->spin_->queue_free();
      perf->spin_ = nullptr;
    }
  } guard{this, st, {}, rs, serial};
  // The end of drawing is a one-shot hook: each run arms the next while the test lasts.
  std::shared_ptr<std::function<void()>> arm;
  if (phase == "physics") {
    spin_ = add_child(std::make_unique<Stamp>(
        "PerfInject", [] {}, work));
  } else if (phase == "scripts") {
    spin_ = add_child(std::make_unique<Stamp>("PerfInject", work, [] {}));
    // The tick callback is empty here, so physics processing is switched off.
    spin_->set_physics_process(false);
  } else if (phase == "deferred") {
    // The stamp only queues the work, so the time is spent when the tree runs its deferred calls
    // and not in the node's own callback.
    spin_ = add_child(std::make_unique<Stamp>(
        "PerfInject", [t, work] { t->call_deferred(work); }, [] {}));
    spin_->set_physics_process(false);
  } else if (phase == "signals") {
    guard.hooked = t->process_frame.connect([work](double) { work(); }, lifetime());
  } else if (phase == "draw" && rs) {
    guard.pre = rs->pre_draw_add(work);
  } else if (phase == "os" && rs) {
    // The function holds itself only weakly, as a strong reference would form a cycle and never be
    // freed. The coroutine's `arm` keeps it alive, and the chain ends when that goes.
    arm = std::make_shared<std::function<void()>>();
    *arm = [rs, work, st, weak = std::weak_ptr<std::function<void()>>(arm)] {
      rs->after_draw([work, st, weak] {
        if (!st->live) return;
        work();
        if (auto again = weak.lock()) (*again)();
      });
    };
    (*arm)();
  }
  for (int i = 0; i < count; ++i) co_await t->process_frame.next();
  // The real number of runs, which may differ from `count`: physics ticks, for one, need not match
  // frames one to one.
  const int calls = st->calls;
  st->live = false;
  const std::int64_t to = t->frames();
  // A few more frames let the last tested ones be completed and stored before the ring is read.
  for (int i = 0; i < 4; ++i) co_await t->process_frame.next();

  // The windows do not overlap: with `from` 100 and `to` 130, the base is frames 81 to 100 and the
  // test 101 to 131. The pointers lead into the ring, so there must be no wait between here and
  // their last use.
  std::vector<const FrameGraph::Record*> test, base;
  for (const auto& r : graph.data) {
    if (!r) continue;
    if (r->n > from && r->n <= to + 1) test.push_back(&*r);
    if (r->n > from - 20 && r->n <= from) base.push_back(&*r);
  }
  nlohmann::json out = {{"phase", phase},
                        {"bucket", std::string(into->second)},
                        {"calls", calls},
                        {"expected", std::round(calls * ms * 10) / 10},
                        {"frames", test.size()}};
  for (std::string_view col : FrameGraph::COLS) {
    std::vector<double> b;
    for (const auto* r : base) b.push_back(column(*r, col));
    std::sort(b.begin(), b.end());
    // A median keeps one slow frame in the baseline from shifting the result; with 20 values it is
    // the eleventh in order.
    const double median = b.empty() ? 0 : b[b.size() / 2];
    double sum = 0;
    for (const auto* r : test) sum += column(*r, col);
    // Growth over the usual cost: a sum of 75 ms over 31 frames with a median of 0.5 gives 75 -
    // 15.5 = 59.5, to be held against "expected". Noise can make it negative.
    out[std::string(col)] = std::round((sum - median * double(test.size())) * 10) / 10;
  }
  co_return out;
}

}  // namespace kiv
