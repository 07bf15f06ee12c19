/*
 * Records where the program's time goes while the panel is open, and turns that into totals, a
 * text summary and a saved page. Two stamp nodes and a renderer hook call the step methods, which
 * open and close spans in the recorder `rec`; frame_step also cuts those spans into frames. Spans
 * pushed from outside arrive through hear and join the same recorder. tick recounts the sums over
 * recent frames for the views, or once after a pause. opened must come first, because the step
 * methods return while `rec` is null.
 */
#include "dev/prof.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

#include "dev/dev_host.h"
#include "dev/prof_bars.h"
#include "dev/prof_page.h"
#include "dev/prof_rec.h"
#include "dev/prof_timeline.h"
#include "dev/table.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/render_server.h"
#include "platform/web_socket.h"

namespace kiv {

using nlohmann::json;

namespace {

// A node whose per-frame and per-tick work is one action each, ordered by its priority.
class Stamp : public Node {
 public:
  Stamp(std::string name, int priority, std::function<void()> frame, std::function<void()> tick)
      : Node(std::move(name)), frame_(std::move(frame)), tick_(std::move(tick)) {
    process_priority = priority;
    set_process(true);
    set_physics_process(true);
  }
  void process(double) override { frame_(); }
  void physics_process(double) override { tick_(); }

 private:
  std::function<void()> frame_, tick_;
};

// The formats used here give at most 19 characters. strftime leaves the buffer undefined when the
// result does not fit, so a format that can pass 63 characters needs a larger one.
std::string local_time(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[64];
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

// hold sets `late` from this clock and hear compares against it, so both must keep using the same
// one.
double system_ms() { return Main::ms(); }

}  // namespace

Prof::Prof() : Panel_() {
  set_name("MicroProfiler");
  dock = "below";
  tall = 420;
}

Prof::~Prof() {
  unhook();
  // The slot is cleared just when it still holds this panel's recorder, so another one put there
  // since stays.
  if (DevHost::rec == rec && rec) DevHost::rec.reset();
}

void Prof::opened() {
  title = "MicroProfiler";
  // The recorder comes first, as the stamps and the draw hook do nothing without one.
  begin_recording();
  auto frame = [this] { frame_step(); };
  auto tick = [this] { tick_begin(); };
  auto frame_done = [this] { frame_end(); };
  auto tick_done = [this] { tick_end(); };
  if (dev) {
    // Priorities of minus and plus a billion put the other nodes' work between the two stamps:
    // frame_step and tick_begin run at the start of a pass, frame_end and tick_end at its close.
    first_ = dev->add_child(std::make_unique<Stamp>("ProfFirst", -STAMP_PRIORITY, frame, tick));
    last_ = dev->add_child(std::make_unique<Stamp>("ProfLast", STAMP_PRIORITY, frame_done, tick_done));
  }
  hook();
  info();
}

// Once `rec` is gone, a stamp that still fires returns at once. trace(false) runs before the reset
// because it hands `rec` on, and `total` goes back to 1, not 0, because it is a divisor.
void Prof::shut() {
  if (first_) first_->queue_free();
  if (last_) last_->queue_free();
  first_ = last_ = nullptr;
  unhook();
  if (DevHost::rec == rec) DevHost::rec.reset();
  if (rec) trace(false);
  rec.reset();
  frames.clear();
  sums_.clear();
  total = 1;
  rows.clear();
  over.reset();
  if (table_) table_->set_count(0);
  info();
  redraw();
}

void Prof::tick(double dt) {
  if (!rec) return;
  // The pointer has left the timeline: nothing hovers.
  if (timeline_ && mouse.x >= 0 && !timeline_->hovered()) {
    mouse = {-1, -1};
    timeline_->redraw();
  }
  // The sums over the whole recording are made once per pause, 0.45 s after it began. Pushes are
  // taken for LATE_MS, 0.4 s, so the late ones are in by then.
  if (held && !counted_) {
    held_at_ += dt;
    if (held_at_ >= 0.45) {
      counted_ = true;
      count(0);
      fill();
      redraw();
    }
  }
  if (!held && bars_) bars_->redraw();
  slow += dt;
  // Twice a second the views follow the newest frames. With 600 frames the window covers frames
  // 596 to 599, the last four, while the sums start at frame 570, the last thirty; shorter
  // recordings start at frame 0.
  if (slow >= 0.5 && !held && !frames.empty()) {
    slow = 0;
    const std::size_t n = frames.size();
    const auto& newest = frames.back();
    left_ = double(frames[n > 4 ? n - 4 : 0].first);
    right_ = double(newest.first + newest.second);
    count(frames[n > 30 ? n - 30 : 0].first);
    fill();
    if (timeline_) timeline_->redraw();
    info();
  }
}

// ---------------------------------------------------------------------------------------------
// Recording

void Prof::begin_recording() {
  rec = std::make_shared<ProfRec>();
  DevHost::rec = rec;
  // Frame starts count from the recorder's zero, so old frames mean nothing beside a new recorder.
  // With `t0` at 0 the next frame_step notes its time and adds no frame.
  frames.clear();
  t0 = 0;
  held = false;
  trace(true);
}

// A frame lasts from one call to the next, so it is entered at the start of the pass that follows
// it.
void Prof::frame_step() {
  if (!rec) return;
  const std::int64_t now = ProfRec::now();
  if (now - rec->zero > RENEW_US) {
    begin_recording();
    return;
  }
  if (t0 != 0 && !held) {
    const std::int64_t start = t0 - rec->zero, end = now - rec->zero;
    frames.emplace_back(start, now - t0);
    // The GPU lane is looked up by name and may be null, as drawn asks for it only once there is a
    // GPU time.
    for (ProfRec::Lane* l : {rec->main, rec->phys, rec->net, rec->find("GPU")})
      if (l) l->cut(start, end);
    // The client script VM does not give its own spans to this build: "scripts" stays empty.
    if (frames.size() > N + TRIM) {
      // The list grows to 660 frames; the 661st drops the oldest 60 and leaves 601, so the shift
      // of the whole vector happens once in 60 frames. The recorder is then told the new oldest
      // start.
      frames.erase(frames.begin(), frames.begin() + TRIM);
      rec->forget(frames.front().first);
    }
  } else if (held) {
    // The step methods still open and close spans during a pause; discarding them at each frame
    // keeps the held picture as it was.
    for (auto& l : rec->lanes) l->discard();
  }
  t0 = now;
  settle();
  rec->main->begin("J9");
}

void Prof::frame_end() {
  if (rec) rec->main->close();
}

void Prof::tick_begin() {
  if (!rec) return;
  settle();
  rec->main->begin("J5");
}

void Prof::tick_end() {
  if (!rec) return;
  rec->main->close();
  stepping = ProfRec::now();
}

// Fills the gap that tick_end left open: the span runs from the end of a tick's callbacks to the
// next tick_begin or frame_step, whichever comes first. Zeroing `stepping` keeps a gap from being
// added twice, and one that ends during a pause is dropped.
void Prof::settle() {
  if (stepping != 0 && !held) rec->phys->add(rec->phys->id("J10"), stepping, ProfRec::now());
  stepping = 0;
}

// The span opened here stays open until drawn closes it, so the two belong in pairs.
void Prof::drawing_begins() {
  if (!rec) return;
  rec->main->begin("J6");
  drawing = ProfRec::now();
}

void Prof::drawn(double cpu_ms, double gpu_ms) {
  if (!rec) return;
  if (drawing != 0) {
    const std::int64_t now = ProfRec::now();
    // The reported CPU time is laid out from the start of drawing but not past the present: a
    // start of 1000 and 2.5 ms would end at 3500, or at 3200 if that is the time now.
    const std::int64_t cpu = drawing + static_cast<std::int64_t>(cpu_ms * 1000);
    rec->main->add(rec->main->id("J7"), drawing, std::min(now, cpu), 1);
    // The GPU time is a duration without a start, so its span is placed at the start of drawing.
    if (gpu_ms > 0 && !held) {
      ProfRec::Lane& g = rec->lane("GPU");
      g.add(g.id("J8"), drawing, drawing + static_cast<std::int64_t>(gpu_ms * 1000));
    }
  }
  rec->main->close();
}

// The stats are read in an after_draw callback, asked for anew at each draw, because a frame's
// timings are known only once it has been drawn. Both callbacks hold a lifetime token and return
// if the panel is gone.
void Prof::hook() {
  RenderServer* r = Engine::render();
  if (!r || hooked_) return;
  hooked_ = true;
  pre_draw_ = r->pre_draw_add([this, life = lifetime()] {
    if (life.expired()) return;
    drawing_begins();
    if (RenderServer* rs = Engine::render()) {
      rs->after_draw([this, life] {
        if (life.expired()) return;
        const FrameStats& s = Engine::render()->stats();
        drawn(s.cpu_build_ms + s.cpu_render_ms, s.gpu_ms);
      });
    }
  });
}

// shut and the destructor both call this; `hooked_` makes the second call do nothing.
void Prof::unhook() {
  if (!hooked_) return;
  hooked_ = false;
  if (RenderServer* r = Engine::render()) r->pre_draw_remove(pre_draw_);
}

// ---------------------------------------------------------------------------------------------
// Trace switching

double Prof::offset(double now, double rec_unix, std::int64_t rec_zero, std::int64_t a, std::int64_t b) {
  // With rec_zero 1000, a 3000 and b 5000, the midpoint is 4000 and the expected server time
  // rec_unix + 3000. An answer of rec_unix + 3800 is 800 off, within the 1000 of doubt, and gives
  // 0; rec_unix + 4500 gives 1500.
  const double mid = (double(a) + double(b)) / 2;
  const double off = now - (rec_unix + mid - double(rec_zero));
  return std::abs(off) > double(b - a) / 2 ? off : 0.0;
}

void Prof::trace(bool on) {
  // The client script VM has no trace command in this build: only the bridge and the server.
  if (!dev || !dev->main || dev->allowed != "yes") return;
  Main& m = *dev->main;
  // The bridge is told without waiting. The server is asked over an open socket, in a task of its
  // own, because its answer takes time.
  m.say({{"t", "dev"}, {"to", "bridge"}, {"do", "prof"}, {"on", on}});
  if (!m.ws || m.ws->state() != WebSocket::State::open) return;
  spawn(trace_server(on, rec), this);
}

Task<void> Prof::trace_server(bool on, std::shared_ptr<ProfRec> for_rec) {
  DevHost* host = dev;
  const std::int64_t a = ProfRec::now();
  json request = json::object();
  request["do"] = "prof";
  request["what"] = "trace";
  request["on"] = on;
  const json reply = co_await host->ask(std::move(request));
  const std::int64_t b = ProfRec::now();
  // The recorder may have been replaced or dropped during the wait, and then this answer no longer
  // applies. An answer to switching off has nothing to set.
  if (!on || !for_rec || rec != for_rec) co_return;
  if (!reply.value("ok", false)) {
    for_rec->remove("server");
    for_rec->remove("server scripts");
    const auto why = reply.find("why");
    std::string text = why != reply.end() && why->is_string() ? why->get<std::string>() : std::string();
    made = "server: " + log::outside(text, MOST_NAME);
    co_return;
  }
  const json r = reply.value("r", json::object());
  const auto now = r.is_object() ? r.find("now") : r.end();
  if (r.is_object() && now != r.end() && now->is_number() && std::isfinite(now->get<double>()))
    for_rec->drift["server"] = offset(now->get<double>(), for_rec->unix, for_rec->zero, a, b);
}

void Prof::hear(std::string_view from, const json& push) {
  if (!rec || !push.is_object()) return;
  // A push describes time already past, so one that arrives within LATE_MS of a pause still
  // belongs to the held picture.
  if (held && system_ms() > late) return;
  const auto lanes = push.find("lanes");
  if (lanes == push.end() || !lanes->is_object()) return;
  const bool first = push.value("first", false) == true;
  std::size_t taken = 0;
  for (const auto& [name, entry] : lanes->items()) {
    // Refused entries count towards the cap too, so the loop ends after 16 entries however many
    // were malformed.
    if (++taken > MOST_PUSHED_LANES) break;
    if (!entry.is_object() || name.empty() || name.size() > MOST_NAME) continue;
    const auto base = entry.find("base");
    if (base == entry.end() || !base->is_number() || !std::isfinite(base->get<double>())) continue;
    std::vector<std::int32_t> records;
    if (const auto s = entry.find("spans"); s != entry.end() && s->is_array()) {
      // The capped length is rounded down to a multiple of REC, so a partial record at the end is
      // left out.
      const std::size_t whole = std::min(s->size(), ProfRec::MOST_DELIVERED) / ProfRec::REC * ProfRec::REC;
      records.reserve(whole);
      bool shaped = true;
      for (std::size_t i = 0; i < whole && shaped; ++i) {
        const json& v = (*s)[i];
        // The range is checked on 64 bits first, because the narrowing cast would turn 2147483648
        // into a negative number.
        shaped =
            v.is_number_integer() && v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX;
        if (shaped) records.push_back(static_cast<std::int32_t>(v.get<std::int64_t>()));
      }
      if (!shaped) continue;  // a lane with anything but whole integer records is not used
    }
    std::vector<std::string> names;
    if (const auto l = entry.find("labels"); l != entry.end() && l->is_array())
      for (const json& t : *l)
        names.push_back(t.is_string() ? log::outside(t.get<std::string>(), MOST_NAME) : "?");
    rec->far(name, base->get<double>(), std::move(records), names, from, first);
  }
}

// ---------------------------------------------------------------------------------------------
// Pausing, sums and the summary

void Prof::hold(bool on) {
  if (held == on || !rec) return;
  held = on;
  late = system_ms() + LATE_MS;
  t0 = 0;
  if (!on) {
    // Resuming throws the held recording away. Tracing goes off here and, through begin_recording,
    // on again for the new recorder.
    rec->forget(INT64_MAX);
    frames.clear();
    trace(false);
    begin_recording();
  } else {
    held_at_ = 0;
    counted_ = false;
  }
  info();
}

Prof::Sums Prof::sums(const ProfRec& r, std::int64_t since) {
  Sums out;
  for (const auto& lane : r.lanes) {
    std::vector<Total> per(lane->labels.size());
    for (const ProfRec::Chunk& c : lane->chunks) {
      // A chunk is taken or left whole, so spans from before `since` count too when their chunk
      // ends after it.
      if (c.end < since) continue;
      std::int64_t acc[64] = {};
      const auto& v = c.records;
      for (std::size_t i = 0; i + ProfRec::REC <= v.size(); i += ProfRec::REC) {
        const std::int32_t k = v[i], s = v[i + 1], d = v[i + 2];
        // Clamping to 62 keeps depth + 1 inside the 64 entries, whatever depth a pushed record
        // gives.
        const int depth = std::clamp(v[i + 3], 0, 62);
        // Children must come before their parent in the records: `acc` gathers the durations at
        // one depth until the enclosing span takes them off. Children of 3 and 4 at depth 1 leave
        // acc[1] at 7; a parent of 10 at depth 0 then has own time 3, and acc[1] is cleared for
        // the next parent.
        const std::int64_t own = std::max<std::int64_t>(0, std::int64_t{d} - acc[depth + 1]);
        acc[depth + 1] = 0;
        acc[depth] += d;
        if (k < 0 || static_cast<std::size_t>(k) >= per.size()) continue;  // unknown labels: not summed
        Total& t = per[std::size_t(k)];
        t.sum += d;
        t.own += own;
        t.n += 1;
        // On a tie the later span wins. The chunk's shift is added because a record's start is
        // relative to it.
        if (d >= t.most) {
          t.most = d;
          t.at = s + c.shift;
        }
      }
    }
    for (std::size_t k = 0; k < per.size(); ++k) {
      if (per[k].n == 0) continue;
      per[k].lane = lane->name;
      per[k].label = lane->labels[k];
      out[lane->name + "/" + lane->labels[k]] = std::move(per[k]);
    }
  }
  return out;
}

void Prof::count(std::int64_t since) {
  sums_ = rec ? sums(*rec, since) : Sums{};
  std::int64_t n = 0;
  for (const auto& f : frames) n += f.first >= since;
  // At least 1, because summary divides by it.
  total = std::max<std::int64_t>(1, n);
}

json Prof::summary(int n) {
  // Replaces the recent sums that tick made with sums over the whole recording, so `sums_` and
  // `total` are changed for later readers too.
  count(0);
  if (frames.empty()) return {{"frames", 0}};
  std::vector<double> ms;
  for (const auto& f : frames) ms.push_back(double(f.second) / 1000);
  std::sort(ms.begin(), ms.end());
  const std::size_t c = ms.size();
  int over = 0;
  for (double d : ms) over += d > limit;
  // Lines per lane by own time; lanes by their largest own time.
  std::map<std::string, std::vector<const Total*>> by;
  for (const auto& [key, t] : sums_) by[t.lane].push_back(&t);
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (auto& [lane, list] : by) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Total* a, const Total* b) { return a->own > b->own; });
    order.emplace_back(list.front()->own, lane);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  json lanes = json::object();
  for (const auto& [own, lane] : order) {
    json lines = json::array();
    for (const Total* t : by[lane]) {
      if (int(lines.size()) >= n) break;
      char line[400];
      // Sums are microseconds over `total` frames: 6000 of own time over 3 frames prints 2.000. A
      // line that would pass the buffer is cut.
      std::snprintf(line, sizeof line, "%s: own %.3f, all %.3f ms/frame, longest %.2f, %d times",
                    t->label.c_str(), double(t->own) / 1000 / double(total),
                    double(t->sum) / 1000 / double(total), double(t->most) / 1000, int(t->n));
      lines.push_back(line);
    }
    lanes[lane] = std::move(lines);
  }
  // With 600 sorted frames the middle is entry 300 and the 95% mark entry 570.
  return {{"frames", c},
          {"middle", ms[c / 2]},
          {"95", ms[std::min(c - 1, std::size_t(double(c) * 0.95))]},
          {"longest", ms.back()},
          {"over", over},
          {"lanes", std::move(lanes)},
          {"note", made}};
}

// ---------------------------------------------------------------------------------------------
// Export

std::string Prof::safe_json(const json& value) {
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // In JSON these three characters occur just inside strings, where the escape reads back as the
    // same character, so the data keeps its meaning.
    if (ch == '<') {
      out += "\\u003c";
    } else if (ch == '>') {
      out += "\\u003e";
    } else if (ch == '&') {
      out += "\\u0026";
    } else if (ch == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The line separators end a line inside a script in older engines.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the other two bytes of the three-byte character.
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Prof::page(const json& data) {
  std::string html(PROF_PAGE);
  const std::string marker = "/*DATA*/null", body = safe_json(data);
  // The search goes on behind the inserted text, so a marker that the data itself contains is not
  // replaced in turn.
  for (std::size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + body.size()))
    html.replace(at, marker.size(), body);
  return html;
}

std::filesystem::path Prof::file(std::string_view what, std::string_view ending) {
  namespace fs = std::filesystem;
  const fs::path dir = Files::user_dir() / "profiles";
  std::error_code ec;
  // Errors go into `ec` instead of being thrown; a folder that could not be made shows when the
  // caller opens its file.
  fs::create_directories(dir, ec);
  // The folder keeps its newest files only; whatever the tools save, it cannot fill the disk.
  std::vector<std::pair<fs::file_time_type, fs::path>> old;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) old.emplace_back(e.last_write_time(ec), e.path());
  if (old.size() >= MOST_FILES) {
    std::sort(old.begin(), old.end());
    // Leaves 49 files so that the new one makes 50: with 52 present, entries 0, 1 and 2 go.
    for (std::size_t i = 0; i + MOST_FILES - 1 < old.size(); ++i) fs::remove(old[i].second, ec);
  }
  return dir / (std::string(what) + "-" + local_time("%Y-%m-%d-%H%M%S") + "." + std::string(ending));
}

std::string Prof::save() {
  json lanes = json::array();
  if (rec) {
    for (const auto& l : rec->lanes) {
      if (l->chunks.empty()) continue;
      json chunks = json::array();
      for (const auto& c : l->chunks) chunks.push_back(json::array({c.shift, c.records}));
      lanes.push_back({{"name", l->name}, {"labels", l->labels}, {"chunks", std::move(chunks)}});
    }
  }
  json flat = json::array();
  for (const auto& f : frames) {
    flat.push_back(f.first);
    flat.push_back(f.second);
  }
  json data = json::object();
  data["title"] = "KIV " + local_time("%Y-%m-%d %H:%M");
  data["when"] = local_time("%Y-%m-%d %H:%M:%S");
  data["limit"] = limit;
  data["lanes"] = std::move(lanes);
  data["frames"] = std::move(flat);
  data["note"] = "Linux, " + Engine::gpu();
  const std::filesystem::path path = file("micro", "html");
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    made = "could not write " + path.string();
    info();
    return "";
  }
  out << page(data);
  // Closing before the check flushes the buffer, so a write that fails late, as on a full disk, is
  // noticed too.
  out.close();
  if (!out) {
    made = "could not write " + path.string();
    info();
    return "";
  }
  made = path.string();
  if (dev) dev->say("Saved: " + made);
  info();
  return made;
}

}  // namespace kiv
