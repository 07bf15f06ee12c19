// The steps that drive the developer panels (Drawing, Performance, MicroProfiler, Script
// profiler, Heap) and the steps that press keys and click as the developer would.
#include <cstdio>
#include <string>

#include "core/insets.h"
#include "dev/binds.h"
#include "dev/dev_host.h"
#include "dev/drawing.h"
#include "dev/heap.h"
#include "dev/perf.h"
#include "dev/prof.h"
#include "dev/prof_funcs.h"
#include "dev/steps.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/scene_tree.h"

namespace kiv {

namespace {

using json = nlohmann::json;

const std::string LEFT = "ERROR the client left";

// Looks through the existing tools and makes nothing, so asking for the drawing state does not
// create the panel. Gives null when there is no such panel.
Drawing* drawing_panel(DevHost& host) {
  for (const auto& [id, panel] : host.tools)
    if (id == "draw") return dynamic_cast<Drawing*>(panel);
  return nullptr;
}

// Lists pictures first, then overlays, as "a|b|c". The second loop puts the bar before each name,
// relying on the pictures to have supplied the first one.
std::string draw_names() {
  std::string all;
  for (const auto& m : Drawing::PICTURE) all += (all.empty() ? "" : "|") + std::string(m.id);
  for (const auto& o : Drawing::OVER) all += "|" + std::string(o.id);
  return all;
}

Task<json> draw_step(DevHost& host, std::string name, json step) {
  auto* d = dynamic_cast<Drawing*>(host.open("draw"));
  if (!d) co_return json("ERROR This build has no draw panel");
  if (name == "shapes") {
    // toggle() would switch an active overlay off, so it is called only while shapes is not on.
    // The overlay stays on after the step.
    if (!d->on.count("shapes")) d->toggle("shapes");
    if (!co_await DevSteps::pause(host, 1.0)) co_return json(LEFT);
    // The panel may have gone during the pause; this lookup does not make a new one, and the step
    // ends without it.
    d = drawing_panel(host);
    if (!d) co_return json(LEFT);
    co_return json{{"counts", d->overlays.counts},
                   {"problem", d->overlays.problem},
                   {"ms", DevSteps::round_to(d->overlays.takes, 1)}};
  }
  if (step.size() > 1) {
    const std::string what = DevSteps::text(step, 1);
    // An unknown word answers the usage text and toggles nothing. With no argument at all the step
    // only reports the state.
    if (what != "next" && !Drawing::is_picture(what) && !Drawing::is_overlay(what))
      co_return json("draw " + draw_names());
    d->toggle(what);
  }
  co_return DevSteps::drawing(host);
}

json long_frames(const Perf& p) {
  json out = json::array();
  const auto& h = p.graph.hitches;
  // Takes the last 12 entries: of 20, those with index 8 to 19.
  const std::size_t from = h.size() > 12 ? h.size() - 12 : 0;
  for (std::size_t i = from; i < h.size(); ++i) {
    char line[512];
    // snprintf cuts a line that does not fit the buffer and still ends it with a zero, so long
    // reasons are shortened, not overrun.
    std::snprintf(line, sizeof line, "%lld: %.0f ms, %s, %s", static_cast<long long>(h[i].n), h[i].all,
                  h[i].most.c_str(), h[i].why.c_str());
    out.push_back(line);
  }
  return out;
}

// "inject" hands its arguments to the panel and leaves it open. "perf" measures, answers the
// summary and shuts the panel again unless it was open before.
Task<json> perf_step(DevHost& host, std::string name, json step) {
  const bool was = host.is_open("perf");
  auto* p = dynamic_cast<Perf*>(host.open("perf"));
  if (!p) co_return json("ERROR This build has no perf panel");
  if (name == "inject") {
    auto job =
        p->inject(DevSteps::text(step, 1), DevSteps::number(step, 2, 20), int(DevSteps::number(step, 3, 30)));
    json r = co_await job;
    co_return r;
  }
  const bool counted = step.size() > 1;
  // With a time given, only what follows this frame number is asked of the summary; otherwise
  // since is 0.
  const std::int64_t since = counted && host.tree() ? host.tree()->frames() : 0;
  // An open panel with no time given is read at once. A freshly opened one, or a given time, waits
  // first, for 5 seconds by default.
  if (!was || counted)
    if (!co_await DevSteps::pause(host, DevSteps::number(step, 1, 5))) co_return json(LEFT);
  p = dynamic_cast<Perf*>(host.make("perf"));
  if (!p) co_return json(LEFT);
  json r = p->summary(since);
  if (!r.is_object()) r = json::object();
  r["columns"] = "average, middle, 95 %, longest; ms";
  r["long"] = long_frames(*p);
  FrameGraph::Counts c;
  p->counters(c);
  // A counter that has no current value is answered as 0 rather than left out.
  r["vram"] = c.now.count("vram") ? c.now.at("vram") : 0.0;
  r["nodes"] = c.now.count("nodes") ? c.now.at("nodes") : 0.0;
  if (!was) host.shut("perf");
  co_return r;
}

// The first argument is either a command or, for a plain recording, the number of seconds. "on",
// "save", "limit", "find" and "frame" answer without waiting; the rest goes on to hold the panel
// and sum it up.
Task<json> prof_step(DevHost& host, json step) {
  auto* p = dynamic_cast<Prof*>(host.open("prof"));
  if (!p) co_return json("ERROR This build has no prof panel");
  const std::string what = DevSteps::text(step, 1);
  // Fetches the panel anew after each wait, when the earlier pointer may no longer be valid.
  auto again = [&host]() { return dynamic_cast<Prof*>(host.make("prof")); };
  if (what == "on") {
    p->hold(false);
    co_return json(true);
  }
  if (what == "save") co_return json(p->save());
  if (what == "limit") {
    // An absent or unreadable number keeps the present limit, so the step can also be used to ask
    // for it.
    p->limit = DevSteps::number(step, 2, p->limit);
    co_return json(p->limit);
  }
  if (what == "find") {
    p->search(DevSteps::text(step, 2));
    p->hold(true);
    p->longest();
    json rows = json::array();
    for (const Prof::Total& t : p->rows) {
      if (rows.size() >= DevSteps::PROF_FIND_MOST) break;
      rows.push_back({t.lane, t.label, t.n, t.sum, t.most});
    }
    co_return rows;
  }
  if (what == "frame") {
    p->worst();
    // The third argument is a fraction of the panel's width: 0.5 on a panel 800 wide gives 400.
    p->zoom(DevSteps::number(step, 3, 0.5) * p->rect().w, DevSteps::number(step, 2, 1));
    co_return p->summary(25);
  }
  int rows = 25;
  // "hold" sums up what the panel already has. Otherwise it runs for the given time first: 3 and
  // 40 mean 3 seconds and 40 rows. A word that is no number gives the default of 5 seconds.
  if (what != "hold") {
    rows = int(DevSteps::number(step, 2, 25));
    p->hold(false);
    if (!co_await DevSteps::pause(host, DevSteps::number(step, 1, 5))) co_return json(LEFT);
    if (!(p = again())) co_return json(LEFT);
  }
  // Held before worst() and summary(), so that both read the panel in its held state.
  p->hold(true);
  if (!co_await DevSteps::pause(host, 0.6)) co_return json(LEFT);
  if (!(p = again())) co_return json(LEFT);
  p->worst();
  co_return p->summary(rows);
}

// Has two uses: "tree", "flat" and "scripts" list the rows of a view of the panel's present
// profile, while any other word records a new one by starting, waiting, stopping and summing up.
Task<json> funcs_step(DevHost& host, json step) {
  auto* f = dynamic_cast<ScriptProf*>(host.open("funcs"));
  if (!f) co_return json("ERROR This build has no funcs panel");
  const std::string what = DevSteps::text(step, 1, "client");
  if (what == "save") co_return json(f->save());
  if (what == "tree" || what == "flat" || what == "scripts") {
    f->show_view(what);
    const int most = int(DevSteps::number(step, 2, 40));
    json out = json::array();
    for (int i = 0; i < f->rows_shown() && i < most; ++i) {
      std::string line;
      for (const std::string& c : f->cells(i)) line += (line.empty() ? "" : "  ") + c;
      out.push_back(line);
    }
    co_return out;
  }
  // Every word except "server" profiles the client.
  const std::string side = what == "server" ? "server" : "client";
  std::string mode = DevSteps::text(step, 2, "sample 1000");
  std::size_t at = 3;
  // "sample" with its rate as the next argument is one mode.
  if (mode == "sample" && step.size() > 3) mode = "sample " + DevSteps::text(step, at++);
  const double seconds = DevSteps::number(step, at, 5);
  const int rows = int(DevSteps::number(step, at + 1, 30));
  // Cleared first, so that a text found in bad later belongs to this run and not to an earlier
  // one.
  f->bad.clear();
  f->length = 0;
  auto start = f->go(side, mode);
  const bool started = co_await start;
  // Fetched again after each of the three waits, since the panel can go away while the profile
  // starts, runs or stops.
  if (!(f = dynamic_cast<ScriptProf*>(host.make("funcs")))) co_return json(LEFT);
  if (!started) co_return json(f->bad.empty() ? std::string("ERROR the profile did not start") : f->bad);
  if (!co_await DevSteps::pause(host, seconds)) co_return json(LEFT);
  if (!(f = dynamic_cast<ScriptProf*>(host.make("funcs")))) co_return json(LEFT);
  auto stop = f->stop(side);
  co_await stop;
  if (!(f = dynamic_cast<ScriptProf*>(host.make("funcs")))) co_return json(LEFT);
  if (!f->bad.empty()) co_return json(f->bad);
  co_return f->summary(rows);
}

// "client" and "server" take a new snapshot before the summary, another word only changes the
// view, and no word sums up what is there.
Task<json> heap_step(DevHost& host, json step) {
  auto* h = dynamic_cast<HeapPanel*>(host.open("heap"));
  if (!h) co_return json("ERROR This build has no heap panel");
  const std::string what = DevSteps::text(step, 1);
  const int rows = int(DevSteps::number(step, 2, 25));
  if (what == "save") co_return json(h->save());
  if (what == "client" || what == "server") {
    h->side = what;
    auto job = h->shot(what);
    co_await job;
    if (!(h = dynamic_cast<HeapPanel*>(host.make("heap")))) co_return json(LEFT);
  } else if (!what.empty()) {
    h->show_view(what);
  }
  co_return h->summary(rows);
}

// The window pixels of a point in interface units.
Float2 pixels(double x, double y) { return Float2{float(x * Insets::density), float(y * Insets::density)}; }

Task<json> keys_step(DevHost& host, json step) {
  std::string_view rest;
  const std::string chord = DevSteps::text(step, 1);
  // rest is a view into chord, so chord has to outlive it. modifiers() runs before code(), which
  // reads what rest holds by then.
  rest = chord;
  KeyEvent k;
  const auto mods = Binds::modifiers(rest);
  if (!mods) co_return json("keys: unknown modifier");
  const auto code = Binds::code(rest);
  if (!code) co_return json("keys: unknown key");
  k.modifiers = *mods;
  k.physical = *code;
  k.pressed = true;
  Engine::input().push(k);
  // Press and release are pushed a frame apart, so that the key is down for a frame instead of
  // going down and up at once.
  if (!co_await DevSteps::frame(host)) co_return json(LEFT);
  k.pressed = false;
  Engine::input().push(k);
  if (!co_await DevSteps::frame(host)) co_return json(LEFT);
  co_return json(true);
}

// Without a modifier word this is a double click. With "shift" or "alt" it is a single click while
// that key is held, and any other word gives a plain single click.
Task<json> dbl_step(DevHost& host, json step) {
  const std::string mod = DevSteps::text(step, 3);
  KeyEvent held;
  held.physical = mod == "shift" ? 225 : mod == "alt" ? 226 : 0;  // the left Shift and Alt scan codes
  MouseButtonEvent b;
  b.button = 1;
  b.position = pixels(DevSteps::number(step, 1, 0), DevSteps::number(step, 2, 0));
  b.double_click = mod.empty();
  MouseMotionEvent to;
  to.position = b.position;
  // The pointer is moved first, so that whatever follows the pointer is at the click's position
  // when the button goes down.
  Engine::input().push(to);
  if (held.physical) {
    held.pressed = true;
    // Reached only for "shift" or "alt", because physical is 0 for every other word.
    held.modifiers = mod == "shift" ? kModShift : kModAlt;
    Engine::input().push(held);
  }
  b.pressed = true;
  Engine::input().push(b);
  if (!co_await DevSteps::frame(host)) co_return json(LEFT);
  // The button is let go before the key, so the modifier covers the whole click.
  b.pressed = false;
  Engine::input().push(b);
  if (held.physical) {
    held.pressed = false;
    Engine::input().push(held);
  }
  if (!co_await DevSteps::frame(host)) co_return json(LEFT);
  co_return json(true);
}

}  // namespace

// Without a panel the answer is "normal" with no overlays. debug_draw is looked up by the
// picture's id and stays 0 when no entry matches.
json DevSteps::drawing(DevHost& host) {
  const Drawing* d = drawing_panel(host);
  json over = json::array();
  std::string picture = "normal";
  int code = 0;
  if (d) {
    picture = d->picture;
    for (const auto& o : d->on) over.push_back(o);
  }
  for (const auto& m : Drawing::PICTURE)
    if (m.id == picture) code = m.code;
  return json{{"picture", picture}, {"debug_draw", code}, {"over", over}};
}

Task<json> DevSteps::tool_step(DevHost& host, std::string name, json step) {
  if (name == "draw" || name == "shapes") return draw_step(host, name, std::move(step));
  if (name == "perf" || name == "inject") return perf_step(host, name, std::move(step));
  if (name == "prof") return prof_step(host, std::move(step));
  if (name == "funcs") return funcs_step(host, std::move(step));
  // Every name not handled above is run as a heap step, so a new tool step needs its own branch
  // before this.
  return heap_step(host, std::move(step));
}

Task<json> DevSteps::input_step(DevHost& host, std::string name, json step) {
  return name == "keys" ? keys_step(host, std::move(step)) : dbl_step(host, std::move(step));
}

}  // namespace kiv
