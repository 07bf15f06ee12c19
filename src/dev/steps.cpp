/*
 * Carries out the automation steps a script asks of the developer host and turns each result into
 * one JSON answer. DevSteps::run picks a handler by the step's first element: handlers that need
 * no wait do their work during that call and have the answer wrapped in a task, the others are
 * coroutines that own their copy of the step. Arguments are read through text() and number(),
 * which put a default in place of an absent or unusable one. After a wait, pause() and frame()
 * report whether the host still has a scene tree, and table() fetches its console again before
 * using it.
 */
#include "dev/steps.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dev/binds.h"
#include "dev/console.h"
#include "dev/console_rows.h"
#include "dev/data_panel.h"
#include "dev/dev_host.h"
#include "dev/free_camera.h"
#include "dev/log_ring.h"
#include "dev/panel_.h"
#include "dev/query.h"
#include "dev/shop.h"
#include "diag/perf_snap.h"
#include "main_node.h"
#include "platform/json_in.h"
#include "platform/scene_tree.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Wraps an answer that is already known, so that run() can return a Task for immediate steps as
// well. The answer is taken by value because the coroutine frame has to own it until the caller
// awaits.
Task<json> ready(json answer) { co_return answer; }

bool is(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The host's state: open panels, the free camera, the access, the drawing state, the panels'
// rectangles.
json state(DevHost& host) {
  json open = json::array();
  json rects = json::array();
  for (const auto& [id, panel] : host.tools) {
    // A tool may have an entry without a panel, so null is passed over like a hidden panel.
    if (!panel || !panel->visible()) continue;
    open.push_back(id);
    const Rect2 r = panel->rect();
    // One row per visible panel, in the same order as open: id, x, y, width, height.
    rects.push_back({id, r.x, r.y, r.w, r.h});
  }
  json s{{"open", open}, {"fly", DevHost::flying()}, {"edit", host.allowed}};
  const json drawn = DevSteps::drawing(host);
  s["picture"] = drawn["picture"];
  s["over"] = drawn["over"];
  s["running"] = host.working();
  s["rects"] = rects;
  return s;
}

// Joins the ids as "a|b|c" for the usage text that "dev open" answers when the id is unknown.
std::string tool_ids() {
  std::string ids;
  for (const Tool& t : Binds::TOOLS) ids += (ids.empty() ? "" : "|") + std::string(t.id);
  return ids;
}

// The word after the name selects the action: "close" shuts one panel, or passes "all" when no id
// is given; "open" opens one; anything else, an absent word included, answers the state. A further
// argument of "open" is a tab for the console or a search text for the explorer, and has no effect
// on other panels.
json dev_step(DevHost& host, const json& step) {
  const std::string word = DevSteps::text(step, 1);
  if (word == "close") {
    host.shut(DevSteps::text(step, 2, "all"));
    return true;
  }
  if (word != "open") return state(host);
  const std::string id = DevSteps::text(step, 2);
  // Checked before open(), so an unknown id answers the list of ids, while a known id that yields
  // no panel answers an error.
  if (!Binds::is_tool(id)) return "dev open " + tool_ids();
  Panel_* panel = host.open(id);
  if (!panel) return "ERROR This build has no " + id + " panel";
  if (step.size() > 3) {
    const std::string with = DevSteps::text(step, 3);
    if (auto* console = dynamic_cast<Console*>(panel)) console->show_tab(with);
    if (id == "explorer") DevSteps::explorer_search(host, with);
  }
  return true;
}

json binds() {
  json out = json::array();
  for (const Bind& b : Binds::BINDS) {
    std::string row = std::string(b.keys) + ": " + std::string(b.help);
    if (!b.context.empty()) row += "  (" + std::string(b.context) + ")";
    out.push_back(row);
  }
  return out;
}

// Filters by exact level first ("all" lets every level through) and then by text. The text is
// looked for in the message only, since the stack is appended after the test.
json log_step(DevHost& host, const json& step) {
  const std::string level = DevSteps::text(step, 1, "all");
  const std::string part = DevSteps::text(step, 2);
  std::vector<json> kept;
  for (const ClientLogLine& l : host.log_.copy()) {
    if (level != "all" && l.level != level) continue;
    if (!part.empty() && !ConsoleRows::contains_folded(l.text, part)) continue;
    std::string message = l.text;
    if (!l.stack.empty()) message += "\n" + l.stack;
    kept.push_back(json{l.from, l.level, l.count, message});
  }
  json out = json::array();
  // Keeps the last LOG_MOST matches: with 130 kept lines, from is 30 and rows 30 to 129 are
  // answered. Cutting after the filter means that lines of a rare level are not pushed out by
  // later lines of other levels.
  const std::size_t from = kept.size() > DevSteps::LOG_MOST ? kept.size() - DevSteps::LOG_MOST : 0;
  for (std::size_t i = from; i < kept.size(); ++i) out.push_back(std::move(kept[i]));
  return out;
}

// The position comes from the main node's camera, not from the free camera's own at; without a
// main node or camera it stays 0, 0, 0. The field of view is the free camera's while one exists,
// otherwise the game's, otherwise 0.
json camera_answer(DevHost& host) {
  Main* m = host.main;
  json at = json::array({0, 0, 0});
  if (m && m->cam) {
    const Vec3 p = m->cam->global_transform().origin;
    at = json::array({DevSteps::round_to(p.x, 2), DevSteps::round_to(p.y, 2), DevSteps::round_to(p.z, 2)});
  }
  const double fov = DevHost::fly ? DevHost::fly->fov : (m ? m->game_fov : 0.0);
  return json{{"fly", DevHost::flying()},
              {"at", at},
              {"speed", DevHost::fly ? DevHost::fly->speed : 0.0},
              {"fov", fov}};
}

Task<json> fly_step(DevHost& host, json step) {
  // Only a real JSON number starts a placement. A number written as text, such as "12", goes to
  // the other branch, where every word except "off" turns the flight on.
  if (step.size() > 1 && step[1].is_number()) {
    host.flight(true);
    if (FreeCamera* f = DevHost::fly.get()) {
      f->at = Vec3{float(DevSteps::number(step, 1, 0)), float(DevSteps::number(step, 2, 0)),
                   float(DevSteps::number(step, 3, 0))};
      // Leftover velocity or a pending goal would carry the camera away from the place just set.
      f->vel = Vec3{};
      f->goal.reset();
      if (step.size() > 4) f->yaw = DevSteps::number(step, 4, f->yaw);
      if (step.size() > 5) f->pitch = DevSteps::number(step, 5, f->pitch);
    }
  } else {
    host.flight(DevSteps::text(step, 1, "on") != "off");
  }
  // Frames pass before the answer because camera_answer reads the scene camera's transform, not
  // the fly->at set above.
  for (int i = 0; i < 2; ++i)
    if (!co_await DevSteps::frame(host)) co_return json("ERROR the client left");
  co_return camera_answer(host);
}

json fov_step(DevHost& host, const json& step) {
  // Asking for a field of view also starts the flight, since the value belongs to the free camera.
  // Without an argument it returns to FreeCamera::FOV.
  host.flight(true);
  const double fov = DevSteps::number(step, 1, FreeCamera::FOV);
  if (DevHost::fly) DevHost::fly->fov = std::clamp(fov, FreeCamera::LEAST_FOV, FreeCamera::MOST_FOV);
  return json(DevHost::fly ? DevHost::fly->fov : fov);
}

Task<json> server_step(DevHost& host, std::string name, json step) {
  // "tp" answers true or the bare reason; "lua" puts "ERROR " before its reason, which sets it
  // apart from text the script returned.
  if (name == "tp") {
    const json at = {DevSteps::number(step, 1, 0), DevSteps::number(step, 2, 0),
                     DevSteps::number(step, 3, 0)};
    auto job = host.ask(json{{"do", "tp"}, {"at", at}});
    const json reply = co_await job;
    if (reply.value("ok", false)) co_return json(true);
    co_return json(reply.value("why", std::string("The server did not answer")));
  }
  auto job = host.ask(json{{"do", "run"}, {"src", DevSteps::text(step, 1)}});
  const json reply = co_await job;
  if (!reply.value("ok", false))
    co_return json("ERROR " + reply.value("why", std::string("The server did not answer")));
  const json& r = reply["r"];
  co_return json(r.contains("text") && r["text"].is_string() ? r["text"].get<std::string>() : std::string());
}

Task<json> snap_step(DevHost& host, json step) {
  // No main node and a main node without a snapshot object both end in the same error text.
  PerfSnap* snap = host.main ? host.main->perf_snap : nullptr;
  if (!snap) co_return json("ERROR no performance snapshots here");
  auto job = snap->capture(DevSteps::text(step, 1, "manual"), DevSteps::text(step, 2), false);
  json r = co_await job;
  co_return r;
}

// The data-store and shop panels drive themselves: the whole step goes to them.
Task<json> panel_driver(DevHost& host, std::string id, json step) {
  // Both casts give null for a null or different panel, so a failed open ends in the error text.
  // Only the branch that matches moves the step away.
  Panel_* panel = host.open(id);
  if (auto* data = dynamic_cast<DataPanel*>(panel)) {
    auto job = data->step(std::move(step));
    json r = co_await job;
    co_return r;
  }
  if (auto* shop = dynamic_cast<ShopPanel*>(panel)) {
    auto job = shop->step(std::move(step));
    json r = co_await job;
    co_return r;
  }
  co_return json("ERROR This build has no " + id + " panel");
}

// Without an argument this lists the console's physics table. With one it hands the text to the
// host, waits 1.5 seconds and answers the main node's sim value, or null without a main node.
Task<json> physics_step(DevHost& host, json step) {
  if (step.size() < 2) {
    auto job = DevSteps::table(host, "physics");
    json rows = co_await job;
    co_return rows;
  }
  host.physics(DevSteps::text(step, 1));
  if (!co_await DevSteps::pause(host, 1.5)) co_return json("ERROR the client left");
  co_return host.main ? host.main->sim : json();
}

Task<json> assets_step(DevHost& host, json step) {
  auto job = DevSteps::table(host, "assets");
  json rows = co_await job;
  // A failure of table() is a text, not an array, and is passed on as the answer.
  if (!rows.is_array()) co_return rows;
  const std::string kind = DevSteps::text(step, 1);
  json out = json::array();
  for (json& row : rows) {
    if (out.size() >= DevSteps::ASSETS_MOST) break;
    // The kind must equal the first cell exactly. The cap counts kept rows, so a filter still
    // reaches matches far down the table.
    if (!kind.empty() && !(row.is_array() && !row.empty() && row[0] == kind)) continue;
    out.push_back(std::move(row));
  }
  co_return out;
}

}  // namespace

// Writes 5 as "5", 2.5 as "2.5" and true as "true". Absent, null, list and object arguments give
// the fallback, but an empty string counts as given.
std::string DevSteps::text(const json& step, std::size_t i, std::string_view fallback) {
  if (!step.is_array() || i >= step.size() || step[i].is_null()) return std::string(fallback);
  const json& v = step[i];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number()) return v.dump();
  return std::string(fallback);
}

// Never gives infinity or NaN. A text must be a number up to its last character: "2.5" gives 2.5,
// while "2.5s", "" and "1e999" give the fallback, as does null.
double DevSteps::number(const json& step, std::size_t i, double fallback) {
  if (!step.is_array() || i >= step.size()) return fallback;
  const json& v = step[i];
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? d : fallback;
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end && *end == '\0' && std::isfinite(d)) return d;
  }
  return fallback;
}

// Scales, rounds and scales back: 1.236 with 2 decimals becomes 123.6, then 124, then 1.24.
double DevSteps::round_to(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

Task<bool> DevSteps::pause(DevHost& host, double seconds) {
  SceneTree* t = host.tree();
  if (!t) co_return false;
  // A negative time counts as 0 and 500 as 120. The tree is asked for again afterwards because the
  // host may have left it during the wait.
  co_await t->wait(std::clamp(seconds, 0.0, WAIT_ASKED_MOST));
  co_return host.tree() != nullptr;
}

Task<bool> DevSteps::frame(DevHost& host) {
  SceneTree* t = host.tree();
  if (!t) co_return false;
  co_await t->process_frame.next();
  co_return host.tree() != nullptr;
}

// Borrows the console: opens it, waits if needed, copies the cell texts of one tab and shuts it
// again unless it was open before.
Task<json> DevSteps::table(DevHost& host, std::string tab) {
  const bool was = host.is_open("console");
  auto* console = dynamic_cast<Console*>(host.open("console"));
  if (!console) co_return json("ERROR This build has no console panel");
  const bool counts = is(tab, {"network", "memory", "scripts", "physics"});
  // A freshly opened Console needs the once-a-second counts and the servers' statistics first.
  if (!co_await pause(host, counts && !was ? 2.3 : 0.0)) co_return json("ERROR the client left");
  json out = json::array();
  // The pointer from before the wait may be stale, so the console is fetched anew; without one the
  // answer is an empty list.
  console = dynamic_cast<Console*>(host.make("console"));
  if (console)
    for (const ConsoleRow& row : console->rows_of(tab)) {
      json cells = json::array();
      for (const Table::Cell& c : row.cells) cells.push_back(c.text);
      out.push_back(std::move(cells));
    }
  if (!was) host.shut("console");
  co_return out;
}

Task<json> DevSteps::run(DevHost& host, json step) {
  // Each step's own task, chosen here and awaited by the caller; immediate answers come ready.
  const std::string name = text(step, 0);
  if (name == "dev") return ready(dev_step(host, step));
  if (name == "binds") return ready(binds());
  if (name == "selected") return ready(json(host.selected));
  if (name == "log") return ready(log_step(host, step));
  if (name == "fly") return fly_step(host, std::move(step));
  if (name == "fov") return ready(fov_step(host, step));
  if (name == "tp" || name == "lua") return server_step(host, name, std::move(step));
  if (name == "snap") return snap_step(host, std::move(step));
  if (name == "data" || name == "shop")
    return panel_driver(host, name == "data" ? "store" : "shop", std::move(step));
  if (is(name, {"net", "mem", "scripts", "missing"}))
    return table(host, name == "net" ? "network" : name == "mem" ? "memory" : name);
  if (name == "assets") return assets_step(host, std::move(step));
  if (name == "physics") return physics_step(host, std::move(step));
  // input_step, tool_step and inspect_step each treat one name ("dbl", "heap", "delete") as
  // whatever is left over, so a name added to these lists needs its own branch there.
  if (is(name, {"keys", "dbl"})) return input_step(host, name, std::move(step));
  if (is(name, {"draw", "shapes", "perf", "inject", "prof", "funcs", "heap"}))
    return tool_step(host, name, std::move(step));
  if (is(name, {"tree", "find", "pick", "select", "focus", "props", "edit", "attr", "tag", "delete"}))
    return inspect_step(host, name, std::move(step));
  return ready(json("unknown step " + name));
}

}  // namespace kiv
