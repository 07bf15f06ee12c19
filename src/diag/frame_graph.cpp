/*
 * Turns clock stamps into finished frame records. A stamp charges the time since the previous one
 * to the phase that was running, in the open record b_. draw_end moves that record to drawn_; the
 * next frame_first attaches the counters and passes it to late_, and the one after adds the
 * renderer's timings and calls finish. So frame 10 is counted when frame 11 opens and enters the
 * ring when frame 12 opens. hold, click and pick then choose among the kept records, and summary
 * condenses them.
 */
#include "diag/frame_graph.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace kiv {

// The order is shared with the enum below and with COLS: a position here is the index in Record::t
// and in bars, so a phase added or moved has to change in all three.
const std::array<FrameGraph::Part, FrameGraph::BUCKETS> FrameGraph::PARTS = {{
    {"os", "vsync / os wait", {0.42f, 0.45f, 0.5f, 1}},
    {"phys", "physics code", {0.75f, 0.5f, 0.95f, 1}},
    {"step", "physics engine", {0.95f, 0.5f, 0.75f, 1}},
    {"assets", "asset results", {0.9f, 0.78f, 0.3f, 1}},
    {"signals", "awaits, timers", {0.45f, 0.8f, 0.8f, 1}},
    {"net", "messages", {0.95f, 0.6f, 0.2f, 1}},
    {"luau", "Luau scripts", {0.35f, 0.65f, 1, 1}},
    {"sim", "physics sim", {0.72f, 0.45f, 0.95f, 1}},
    {"flush", "VM flush + GC", {0.45f, 0.52f, 0.92f, 1}},
    {"ui", "game UI + boards", {0.28f, 0.78f, 0.92f, 1}},
    {"stream", "streaming", {0.85f, 0.62f, 0.38f, 1}},
    {"scene", "scene & world", {0.55f, 0.75f, 0.98f, 1}},
    {"deferred", "deferred calls", {0.6f, 0.6f, 0.98f, 1}},
    {"setup", "draw setup", {0.25f, 0.65f, 0.3f, 1}},
    {"draw", "render CPU", {0.4f, 0.85f, 0.45f, 1}},
    {"views", "other views", {0.75f, 0.92f, 0.45f, 1}},
    {"wait", "present, card", {0.68f, 0.28f, 0.28f, 1}},
}};

const std::array<std::string_view, FrameGraph::BUCKETS + 3> FrameGraph::COLS = {
    "all", "os",     "phys",  "step",     "assets", "signals", "net",   "luau", "sim",  "flush",
    "ui",  "stream", "scene", "deferred", "setup",  "draw",    "views", "wait", "rest", "gpu"};

namespace {

// Indexes into Record::t. LUAU to STREAM must stay adjacent and in this order, because finish
// fills them from sub_us by adding an offset to LUAU.
enum : int {
  OS,
  PHYS,
  STEP,
  ASSETS,
  SIGNALS,
  NET,
  LUAU,
  SIM,
  FLUSH,
  UI,
  STREAM,
  SCENE,
  DEFERRED,
  SETUP,
  DRAW,
  VIEWS,
  WAIT
};

double round_to(double v, double step) { return std::round(v / step) * step; }

}  // namespace

int FrameGraph::bucket(std::string_view key) {
  for (int i = 0; i < BUCKETS; ++i)
    if (PARTS[std::size_t(i)].key == key) return i;
  return -1;
}

FrameGraph::FrameGraph() {
  clock_us = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  reset();
}

// Leaves clock_us, measure and count in place. With marked_ false, the next stamp only sets the
// mark and charges nothing.
void FrameGraph::reset() {
  data.assign(N, std::nullopt);
  bars.assign(N, {});
  at = 0;
  frames = 0;
  held = false;
  hitches.clear();
  chosen = -1;
  archived.reset();
  before_.reset();
  smooth = 0;
  top = 20;
  b_ = Record{};
  drawn_.reset();
  late_.reset();
  mark_ = 0;
  marked_ = false;
  cursor_ = OS;
}

void FrameGraph::to(std::string_view next) {
  const std::int64_t t = clock_us();
  // The time belongs to the phase that just ended, which cursor_ still names here. Until a first
  // frame opens, the record is empty and the time is dropped.
  if (marked_ && !b_.empty()) {
    const double d = double(t - mark_);
    if (cursor_ < 0)
      b_.proc_us += d;
    else
      b_.t[std::size_t(cursor_)] += d;
  }
  mark_ = t;
  marked_ = true;
  // A key that bucket does not know also gives −1, so its time counts as "proc" and is split up by
  // finish.
  cursor_ = next == "proc" ? -1 : bucket(next);
}

void FrameGraph::frame_first(std::int64_t frame_number) {
  to("proc");
  if (b_.n >= 0) {
    // The frame before never drew (a hidden window): it closes here, with nothing drawn.
    to("os");
    b_.wall = 0;
    b_.end = mark_;
    drawn_ = b_;
    b_ = Record{};
    b_.start = mark_;
    to("proc");
  }
  // After an earlier frame the start is already set to that frame's end, so the time between the
  // two belongs to this one. Only a first frame starts here.
  if (!b_.start) b_.start = mark_;
  b_.n = frame_number;
  // The older record has to leave late_ before the newer one moves in below, or it would be
  // overwritten unfinished.
  if (late_) {
    late_->drawn = measure ? measure() : Drawn{};
    finish(*late_);
    late_.reset();
  }
  if (drawn_) {
    late_ = std::move(drawn_);
    drawn_.reset();
    if (count) {
      late_->counts = count();
      late_->why = before_ ? why(*before_, late_->counts.now, late_->counts.newest_log) : "-";
      if (!late_->counts.net.empty()) late_->why += late_->counts.net;
      before_ = late_->counts.now;
    }
  }
}

void FrameGraph::draw_begin() {
  to("draw");
  b_.d0 = mark_;
}

void FrameGraph::draw_end() {
  to("os");
  if (b_.empty()) return;
  b_.wall = b_.d0 ? mark_ - *b_.d0 : 0;
  b_.end = mark_;
  drawn_ = b_;
  b_ = Record{};
  // The next record begins at the very mark that ended this one, so consecutive frames have no gap
  // and no overlap.
  b_.start = mark_;
}

double FrameGraph::seen(std::map<std::uint32_t, double>& last,
                        const std::vector<std::pair<std::uint32_t, double>>& now) {
  double sum = 0;
  std::map<std::uint32_t, double> kept;
  for (const auto& [id, reading] : now) {
    auto it = last.find(id);
    // With last {1: 2.0, 2: −1} and now {1: 3.5, 2: 4.0, 3: 1.0} the sum is 3.5: viewport 2 had no
    // earlier drawing and 3 is new, so both are only remembered.
    if (it != last.end() && it->second != -1 && reading != it->second && reading > 0) sum += reading;
    kept[id] = reading;
  }
  last = std::move(kept);
  return sum;
}

void FrameGraph::finish(Record& f) {
  if (held || !f.start || !f.end) return;
  f.all = double(*f.end - *f.start) / 1000;
  // Only these buckets keep their stamped time. The others are overwritten below from the counts
  // and the renderer's timings, even DRAW, whose stamped microseconds are discarded.
  for (int i : {OS, PHYS, STEP, ASSETS, SIGNALS, DEFERRED}) f.t[std::size_t(i)] /= 1000;
  const double proc = f.proc_us / 1000;
  // Splits the "proc" time in a fixed order, each part capped by what is left, so the parts cannot
  // exceed the total. With proc 10 ms, net 2, luau 5 and sim 4, luau gets 5, sim the remaining 3,
  // and the later ones and scene 0.
  f.t[NET] = std::min(f.counts.net_us / 1000, proc);
  double rem = std::max(proc - f.t[NET], 0.0);
  for (int k = 0; k < 5; ++k) {
    const double v = std::max(std::min(f.counts.sub_us[std::size_t(k)] / 1000, rem), 0.0);
    f.t[std::size_t(LUAU + k)] = v;
    rem -= v;
  }
  f.t[SCENE] = std::max(rem, 0.0);
  f.t[SETUP] = f.drawn.setup_ms;
  f.t[DRAW] = f.drawn.draw_ms;
  f.t[VIEWS] = f.drawn.views_ms;
  // A wall time of 12 ms with 1 setup, 4 draw and 2 views leaves 5. If the renderer's timings
  // exceed the wall time this is 0, and the excess lowers rest, which can go negative.
  f.t[WAIT] = std::max(double(f.wall) / 1000 - f.t[SETUP] - f.t[DRAW] - f.t[VIEWS], 0.0);
  f.gpu = f.drawn.gpu_ms;
  double sum = 0;
  for (double v : f.t) sum += v;
  f.rest = f.all - sum;
  f.slot = at;
  auto& bar = bars[std::size_t(at)];
  float below = 0;
  for (int i = 0; i < BUCKETS; ++i) {
    const float h = float(std::max(f.t[std::size_t(i)], 0.0));
    bar[std::size_t(i)] = {below, below + h};
    below += h;
  }
  data[std::size_t(at)] = f;
  at = (at + 1) % N;
  ++frames;
  smooth = smooth == 0 ? f.all : smooth + (f.all - smooth) * 0.03;
  // The average already includes this frame: after a steady 30 ms, a 50 ms frame raises it to
  // 30.6, so the threshold is 48.96 and the frame is a hitch. With an average below 21.25 ms,
  // LIMIT decides. The first three frames after a reset are exempt.
  if (f.all > std::max(LIMIT, smooth * 1.6) && frames > 3) {
    f.most = most(f);
    // The ring took its copy of the record before `most` was known, so that copy is updated too.
    data[std::size_t(f.slot)]->most = f.most;
    hitches.push_back(f);
    if (hitches.size() > MOST_HITCHES) hitches.pop_front();
  }
}

void FrameGraph::hold(bool on) {
  held = on;
  archived.reset();
  chosen = -1;
  if (on) {
    const int newest = (at + N - 1) % N;
    if (data[std::size_t(newest)]) chosen = newest;
  }
}

void FrameGraph::click(float x, float width) {
  held = true;
  archived.reset();
  // At x 150 of 600 this is slot 75. Positions outside the graph go to the first or last slot; for
  // an empty slot, shown falls back to the newest record.
  const double slot = width > 0 ? std::floor(double(x) / double(width) * N) : 0;
  chosen = int(std::clamp(slot, 0.0, double(N - 1)));
}

void FrameGraph::pick(std::size_t hitch) {
  if (hitch >= hitches.size()) return;
  held = true;
  const Record& h = hitches[hitch];
  // A slot is reused after N finished frames, so the frame number has to match as well.
  const bool in_ring =
      h.slot >= 0 && h.slot < N && data[std::size_t(h.slot)] && data[std::size_t(h.slot)]->n == h.n;
  if (in_ring) {
    chosen = h.slot;
    archived.reset();
  } else {
    chosen = -1;
    archived = h;
  }
}

const FrameGraph::Record* FrameGraph::shown() const {
  if (archived) return &*archived;
  if (chosen >= 0 && chosen < N && data[std::size_t(chosen)]) return &*data[std::size_t(chosen)];
  const auto& newest = data[std::size_t((at + N - 1) % N)];
  return newest ? &*newest : nullptr;
}

std::string FrameGraph::why(const Counters& before, const Counters& now, std::string_view newest_log) {
  auto change = [&](std::string_view key) {
    auto a = now.find(key);
    auto b = before.find(key);
    // A counter missing on either side counts as unchanged, so one that has just appeared does not
    // show its whole value as a jump.
    if (a == now.end() || b == before.end()) return 0.0;
    return a->second - b->second;
  };
  std::vector<std::string> parts;
  std::string built;
  for (std::string_view kind : {"SURFACE", "DRAW", "MESH", "SPECIALIZATION"}) {
    const double d = change(kind);
    if (d == 0) continue;
    std::string lower(kind);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    built += (built.empty() ? "" : ", ") + std::to_string(std::llround(d)) + " " + lower;
  }
  if (!built.empty()) parts.push_back("shaders built: " + built);
  const std::pair<std::string_view, const char*> counted[] = {
      {"mirror", "%+d room reflections"},
      {"ok", "%+d assets loaded"},
      {"bad", "%+d assets failed"},
      {"wait", "%+d assets waiting"},
      {"dm", "%+d instances"},
      {"ents", "%+d people, cars"},
      {"nodes", "%+d nodes"},
  };
  char text[96];
  for (const auto& [key, form] : counted)
    if (const double d = change(key); d != 0) {
      std::snprintf(text, sizeof text, form, int(std::llround(d)));
      parts.emplace_back(text);
    }
  if (const double d = change("vram"); std::fabs(d) > 100000) {
    std::snprintf(text, sizeof text, "%+.1f MB on the card", d / 1e6);
    parts.emplace_back(text);
  }
  if (change("log") > 0) {
    // The line's first 80 characters, never cut inside a character.
    std::size_t cut = 0, chars = 0;
    while (cut < newest_log.size() && chars < 80) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along without
      // being counted.
      ++cut;
      while (cut < newest_log.size() && (static_cast<unsigned char>(newest_log[cut]) & 0xC0) == 0x80) ++cut;
      ++chars;
    }
    parts.push_back("log: " + std::string(newest_log.substr(0, cut)));
  }
  if (parts.empty()) return "-";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string FrameGraph::display_line(const Record& r) {
  const Display& d = r.counts.display;
  const int msaa = d.msaa <= 0 ? 0 : d.msaa == 1 ? 2 : d.msaa == 2 ? 4 : 8;
  const std::string cap = d.cap > 0 ? std::to_string(d.cap) + " fps" : "screen";
  char text[256];
  std::snprintf(text, sizeof text, "3D %s %.1f%%  ~%dx%d -> %dx%d  MSAA %d  cap %s  vsync %s  %s",
                d.auto_scale ? "auto" : "fixed", d.scale * 100, int(double(d.width) * d.scale),
                int(double(d.height) * d.scale), d.width, d.height, msaa, cap.c_str(),
                !d.vsync   ? "?"
                : *d.vsync ? "on"
                           : "off",
                d.level.c_str());
  return text;
}

std::string FrameGraph::most(const Record& f) {
  std::array<int, BUCKETS> order;
  for (int i = 0; i < BUCKETS; ++i) order[std::size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return f.t[std::size_t(a)] > f.t[std::size_t(b)]; });
  char text[96];
  std::snprintf(text, sizeof text, "%s %.0f", std::string(PARTS[std::size_t(order[0])].label).c_str(),
                f.t[std::size_t(order[0])]);
  std::string out = text;
  // In a 40 ms frame the second bucket needs more than 10 ms, which gives a text such as "Luau
  // scripts 22, physics sim 12".
  if (f.t[std::size_t(order[1])] > f.all / 4) {
    std::snprintf(text, sizeof text, ", %s %.0f", std::string(PARTS[std::size_t(order[1])].label).c_str(),
                  f.t[std::size_t(order[1])]);
    out += text;
  }
  return out;
}

nlohmann::json FrameGraph::summary(std::int64_t since) const {
  std::vector<const Record*> rs;
  for (const auto& r : data)
    if (r && r->n >= since) rs.push_back(&*r);
  std::int64_t long_ones = 0;
  // Hitches outlive the ring, so this count can include frames that are no longer in `rs`.
  for (const auto& h : hitches)
    if (h.n >= since) ++long_ones;
  nlohmann::json out = {{"frames", rs.size()}, {"hitches", long_ones}};
  if (rs.empty()) return out;
  auto stats = [&](auto value) {
    std::vector<double> v;
    v.reserve(rs.size());
    for (const Record* r : rs) v.push_back(value(*r));
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    const auto nth = [&](double q) {
      // Nearest rank, without interpolation: of 10 sorted values p50 is the 5th and p95 the 10th.
      // The early return above keeps an empty list from reaching this index.
      return v[std::size_t(std::max(std::ceil(q * double(v.size())), 1.0)) - 1];
    };
    return nlohmann::json::array({round_to(sum / double(v.size()), 0.01), round_to(nth(0.5), 0.01),
                                  round_to(nth(0.95), 0.01), round_to(v.back(), 0.01)});
  };
  out["all"] = stats([](const Record& r) { return r.all; });
  for (int i = 0; i < BUCKETS; ++i)
    out[std::string(PARTS[std::size_t(i)].key)] = stats([i](const Record& r) { return r.t[std::size_t(i)]; });
  out["rest"] = stats([](const Record& r) { return r.rest; });
  out["gpu"] = stats([](const Record& r) { return r.gpu; });
  out["calls"] = stats([](const Record& r) { return r.counts.calls; });
  out["tris"] = stats([](const Record& r) { return r.counts.tris; });
  out["objects"] = stats([](const Record& r) { return r.counts.objects; });
  return out;
}

}  // namespace kiv
