/*
 * Shows where scripts spend their time, on the client or the server, as a call tree, a list of
 * functions or totals per script. press starts and stops recordings through go and stop, which
 * both reach the chosen side through command. A good report is stored in `reports` under its side;
 * read turns the shown side's report into `data`, and fill turns `data` into `rows`, which the
 * table asks for row by row. tick ends timed recordings and fetches live reports. go and stop
 * carry the side they were started for, as `side` may change while they wait.
 */
#include "dev/prof_funcs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/prof.h"
#include "dev/query.h"
#include "dev/table.h"
#include "main_node.h"
#include "native/kiv_vm.h"
#include "place/game_vm.h"
#include "platform/json_in.h"
#include "platform/ui_event.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Has the same shape as a refusal from the server, so go and stop handle both alike.
json failure(std::string why) { return {{"ok", false}, {"why", std::move(why)}}; }

}  // namespace

ScriptProf::ScriptProf() : Panel_() {
  set_name("ScriptProf");
  dock = "below";
  tall = TALL;
}

// Sets `bar` and `search` for the caller. Both connections are tied to the panel's lifetime, so
// the callbacks may capture the panel.
void ScriptProf::strip(Panel_& panel, Bar*& bar, Field*& search, std::function<void(std::string)> press,
                       std::function<void(std::string)> searched) {
  auto* row = panel.box->add<BoxContainer>(false, "Strip");
  row->expand_h = true;
  bar = row->add<Bar>();
  bar->expand_h = true;
  bar->stretch = 3;
  bar->pressed.connect(std::move(press), panel.lifetime());
  search = row->add<Field>("search");
  search->expand_h = true;
  search->changed.connect(std::move(searched), panel.lifetime());
}

// Milliseconds. Recording times and the end of a row's note are both measured with it, so `clock`
// should not be swapped in the middle of a recording.
double ScriptProf::now() const { return clock ? clock() : Main::ms(); }

void ScriptProf::start() {
  title = "Script profiler";
  strip(
      *this, bar_, search_, [this](std::string id) { press(id); },
      [this](std::string text) {
        word = Query::lower(text);
        fill();
      });
  table_ = box->add<Table>(std::vector<Table::Col>{}, [this](int i) -> std::vector<Table::Cell> {
    std::vector<Table::Cell> out;
    if (i < 0 || i >= int(rows.size())) return out;
    const ScriptProfile::Row& r = rows[std::size_t(i)];
    const std::vector<std::string> texts = cells(i);
    for (const std::string& t : texts) out.emplace_back(t);
    if (view == "tree") {
      const ScriptProfile::Func& g = data.funcs[std::size_t(r.func)];
      if (g.category())
        out[0].colour = WARN;
      else if (g.builtin)
        out[0].colour = DIM;
    } else if (view == "flat") {
      const bool dim = data.funcs[std::size_t(r.func)].builtin;
      if (dim) out[0].colour = DIM;
      out[1].colour = dim ? DIM : BLUE;
    } else if (!out.empty()) {
      out[0].colour = BLUE;
    }
    return out;
  });
  table_->expand_h = true;
  table_->expand_v = true;
  table_->picked.connect([this](int i, float, UiEvent e) { picked(i, e.button == 1); }, lifetime());
  table_->sorted.connect([this](int) { fill(); }, lifetime());
  // Comes last, as it sets the columns of the table just made and fills it.
  show_view(view);
}

// The order of the columns must match the texts that cells returns for the same view. `sort` is an
// index into them: 1 is Total ms in the tree and script views, 4 is Own ms in the functions view.
// The selection and scroll position are reset because a row number means something else in another
// view.
void ScriptProf::columns() {
  if (!table_) return;
  using C = Table::Col;
  if (view == "tree") {
    table_->cols = {C{"Function", 0},   C{"Total ms", 10, true}, C{"Own ms", 10, true}, C{"%", 6, true},
                    C{"ms/s", 8, true}, C{"Calls", 9, true},     C{"Line", 6, true}};
    table_->sort = 1;
  } else if (view == "flat") {
    table_->cols = {C{"Function", 24},       C{"Script", 0, false, true}, C{"Line", 6, true},
                    C{"Total ms", 10, true}, C{"Own ms", 10, true},       C{"%", 6, true},
                    C{"ms/s", 8, true},      C{"Calls", 9, true},         C{"us/call", 9, true}};
    table_->sort = 4;
  } else {
    table_->cols = {C{"Script", 0, false, true}, C{"Total ms", 10, true},
                    C{"Own ms", 10, true},       C{"%", 6, true},
                    C{"ms/s", 8, true},          C{"Calls", 9, true}};
    table_->sort = 1;
  }
  table_->down = true;
  table_->top = 0;
  table_->sel = -1;
}

void ScriptProf::show_view(std::string_view v) {
  if (v != "tree" && v != "flat" && v != "scripts") return;
  view = std::string(v);
  columns();
  fill();
}

void ScriptProf::read() {
  // The set of unfolded nodes goes with the old report, because node numbers belong to it. The
  // children of node 0 start unfolded.
  data = ScriptProfile();
  open.clear();
  const auto it = reports.find(side);
  if (it != reports.end()) {
    const std::string why = data.take(it->second);
    if (!why.empty()) bad = why;
    if (data.ok())
      for (int k : data.kids[0]) open.insert(k);
  }
  fill();
}

void ScriptProf::fill() {
  // Without a table the sort falls back to the same defaults that columns sets, so `rows` can be
  // filled before the table exists.
  const int sort = table_ ? table_->sort : (view == "flat" ? 4 : 1);
  const bool down = table_ ? table_->down : true;
  if (!data.ok())
    rows.clear();
  else if (view == "tree")
    rows = data.tree(open, word, sort, down);
  else if (view == "flat")
    rows = data.functions(word, sort, down);
  else
    rows = data.by_script(word, sort, down);
  if (table_) {
    // An error outranks the recording state, and the hint to press Start comes last.
    table_->empty = !bad.empty() ? bad
                    : recording(side)
                        ? std::string("recording")
                        : ScriptProfile::text("Start records what the scripts of the %s do", side.c_str());
    table_->set_count(int(rows.size()));
  }
  bar();
}

std::vector<std::string> ScriptProf::cells(int i) const {
  if (i < 0 || i >= int(rows.size())) return {};
  const ScriptProfile::Row& r = rows[std::size_t(i)];
  const double ms = data.ms > 0 ? data.ms : 0;
  // Microseconds divided by milliseconds give ms per second directly: 5000 us over 2000 ms of
  // recording is 2.5 ms/s. With no recorded time the cell stays blank instead of dividing by zero.
  const auto per_s = [&](double us) { return ms > 0 ? ScriptProfile::text("%.3f", us / ms) : std::string(); };
  const auto share = [&](double us) {
    return data.sum > 0 ? ScriptProfile::text("%.1f", us / data.sum * 100) : std::string();
  };
  // Blank, not 0, when the recording did not measure calls.
  const std::string calls = data.measured ? std::to_string(r.t.calls) : std::string();
  if (view == "tree") {
    const ScriptProfile::Func& g = data.funcs[std::size_t(r.func)];
    // Two spaces per level, then the fold mark. A row without children gets two more spaces in its
    // place, so names on one level line up.
    std::string head(std::size_t(r.depth) * 2, ' ');
    head += r.kids ? (r.unfolded ? "- " : "+ ") : "  ";
    return {head + data.title(r.node),
            ScriptProfile::text("%.2f", r.t.total / 1000),
            ScriptProfile::text("%.2f", r.t.own / 1000),
            share(r.t.total),
            per_s(r.t.total),
            calls,
            g.category() ? std::string() : std::to_string(g.line)};
  }
  if (view == "flat") {
    const ScriptProfile::Func& g = data.funcs[std::size_t(r.func)];
    const std::string each = data.measured && r.t.calls > 0
                                 ? ScriptProfile::text("%.2f", r.t.total / double(r.t.calls))
                                 : std::string();
    // The share here is of own time, because totals overlap: a function's total includes the time
    // of the functions it calls.
    return {data.name_of(r.func),
            g.source,
            std::to_string(g.line),
            ScriptProfile::text("%.2f", r.t.total / 1000),
            ScriptProfile::text("%.2f", r.t.own / 1000),
            share(r.t.own),
            per_s(r.t.total),
            calls,
            each};
  }
  return {r.script,
          ScriptProfile::text("%.2f", r.t.total / 1000),
          ScriptProfile::text("%.2f", r.t.own / 1000),
          share(r.t.total),
          per_s(r.t.total),
          calls};
}

void ScriptProf::bar() {
  if (!bar_) return;
  std::vector<Bar::Item> items{{"client", "Client", side == "client"},
                               {"server", "Server", side == "server"}};
  // The mode goes out with the start command, so it is offered only while this side is not
  // recording.
  if (recording(side)) {
    items.push_back({"stop", "Stop", true});
  } else {
    items.push_back({"start", "Start"});
    items.push_back({"mode", MODES[mode].label});
    items.push_back({"length", length ? ScriptProfile::text("%d s", length) : std::string("Until stopped")});
  }
  items.push_back({"live", "Live", live});
  items.push_back({"tree", "Callgraph", view == "tree"});
  items.push_back({"flat", "Functions", view == "flat"});
  items.push_back({"scripts", "Scripts", view == "scripts"});
  if (reports.count(side)) items.push_back({"export", "Export JSON"});
  bar_->fill(std::move(items));
}

void ScriptProf::press(std::string_view id) {
  if (id == "client" || id == "server") {
    side = std::string(id);
    // Cleared before read, which may set a new error from the other side's stored report.
    bad.clear();
    read();
  } else if (id == "mode") {
    mode = (mode + 1) % int(std::size(MODES));
  } else if (id == "length") {
    const int* at = std::find(std::begin(LENGTHS), std::end(LENGTHS), length);
    // Steps to the next length; the last one, or a value not in the list, goes to the first.
    length = at == std::end(LENGTHS) || at + 1 == std::end(LENGTHS) ? LENGTHS[0] : at[1];
  } else if (id == "live") {
    live = !live;
  } else if (id == "tree" || id == "flat" || id == "scripts") {
    show_view(id);
  } else if (id == "export") {
    save();
  } else if (id == "start") {
    // The side and mode are passed as arguments, not captured: a coroutine keeps its parameters in
    // its own frame, while the captures would die with the temporary lambda.
    spawn(
        [](ScriptProf* p, std::string s, std::string how) -> Task<void> {
          co_await p->go(std::move(s), std::move(how));
        }(this, side, MODES[mode].how),
        this);
  } else if (id == "stop") {
    later(side, "stop");
  }
  fill();
}

// Runs stop as a task for callers that cannot wait. With "stop" the recording ends; with "report"
// the side stays in `running`.
void ScriptProf::later(std::string s, std::string what) {
  spawn(
      [](ScriptProf* p, std::string s, std::string w) -> Task<void> {
        co_await p->stop(std::move(s), std::move(w));
      }(this, std::move(s), std::move(what)),
      this);
}

void ScriptProf::picked(int i, bool left) {
  if (!table_ || i < 0 || i >= int(rows.size())) return;
  table_->sel = i;
  if (view != "tree") return;
  const ScriptProfile::Row r = rows[std::size_t(i)];
  const ScriptProfile::Func& g = data.funcs[std::size_t(r.func)];
  row_note_ = ScriptProfile::text("%s:%d", g.source.c_str(), g.line);
  note_until_ = now() + NOTE_MS;
  if (left && r.kids) {
    // erase returns 0 when the node was folded, so a click toggles it.
    if (!open.erase(r.node)) open.insert(r.node);
    fill();
  }
}

// Brings both sides' answers into one form, either ok with the report under "r" or a failure with
// its reason. The client's VM is called directly, the server is asked and waited for. `text` is
// passed to the VM as it is and translated into request fields for the server.
Task<json> ScriptProf::command(std::string s, std::string text) {
  if (s == "client") {
    GameVm* host = dev && dev->main ? dev->main->vm : nullptr;
    if (!host || host->mode != "core" || !host->vm) co_return failure(NO_CLIENT);
    const json said = host->vm->prof(text);
    json answer = said;
    // A string is parsed as JSON. If the result is again a string it is taken as the reason for a
    // failure, and anything else but an object counts as no answer.
    if (said.is_string()) {
      auto parsed = json_in::parse(said.get<std::string>());
      if (!parsed) {
        const std::string why = host->vm->mistake();
        co_return failure(why.empty() ? "no answer" : why);
      }
      answer = std::move(*parsed);
    }
    if (answer.is_string()) co_return failure(answer.get<std::string>());
    if (!answer.is_object()) co_return failure("no answer");
    co_return json{{"ok", true}, {"r", std::move(answer)}};
  }
  if (!dev) co_return failure("no answer");
  json request{{"do", "prof"}};
  if (text.rfind("start sample", 0) == 0) {
    request["what"] = "sample";
    // Twelve is the length of "start sample". strtol skips the space behind it, so "start sample
    // 100" gives 100; without a number the rate is 0.
    const std::string rate = text.substr(12);
    char* end = nullptr;
    const long hz = std::strtol(rate.c_str(), &end, 10);
    request["hz"] = hz;
  } else if (text == "start measure") {
    request["what"] = "measure";
  } else {
    request["what"] = text;
  }
  DevHost* host = dev;
  const json reply = co_await host->ask(std::move(request));
  if (!reply.value("ok", false)) {
    const auto why = reply.find("why");
    co_return failure(why != reply.end() && why->is_string() ? why->get<std::string>() : "no answer");
  }
  co_return json{{"ok", true}, {"r", reply.contains("r") ? reply["r"] : json()}};
}

Task<bool> ScriptProf::go(std::string s, std::string how) {
  const json answer = co_await command(s, "start " + how);
  if (!answer.value("ok", false)) {
    bad = answer.value("why", std::string("no answer"));
    running.erase(s);
    fill();
    co_return false;
  }
  // Time counts from the answer, not from the press, so the wait for a server does not shorten a
  // timed recording.
  running[s] = now();
  bad.clear();
  fill();
  co_return true;
}

Task<bool> ScriptProf::stop(std::string s, std::string what) {
  // Taken out before the wait, so tick does not send a second stop while the first is on its way.
  if (what == "stop") running.erase(s);
  const json answer = co_await command(s, what);
  const json& r = answer.contains("r") ? answer["r"] : answer;
  // The checks go from the outside in and end with a trial read into a throwaway profile, so a bad
  // report leaves the stored one in place.
  std::string why;
  if (!answer.value("ok", false))
    why = answer.value("why", std::string("no answer"));
  else if (!r.is_object())
    why = "no answer";
  else if (const auto w = r.find("why"); w != r.end())
    why = w->is_string() ? w->get<std::string>() : "no answer";
  else if (ScriptProfile check; !(why = check.take(r)).empty())
    why = s + ": " + why;
  if (!why.empty()) {
    bad = why;
    fill();
    co_return false;
  }
  bad.clear();
  reports[s] = r;
  // A report for the other side waits in `reports` until press switches to it.
  if (s == side) read();
  fill();
  co_return true;
}

void ScriptProf::tick(double dt) {
  slow += dt;
  if (slow >= 1) {
    slow = 0;
    const double t = now();
    // Goes over a copy, because stop erases from `running`, which would invalidate the loop's
    // iterator.
    for (const auto& [s, since] : std::map<std::string, double>(running)) {
      // A length of 0 runs until stopped. As this is checked about once a second, a length of 10
      // ends the recording some time between 10 and 11 seconds.
      if (length > 0 && t - since >= length * 1000.0)
        later(s, "stop");
      else if (live && s == side)
        later(s, "report");
    }
  }
  std::string note;
  // A picked row's note comes first until its time is up, then the running time, then the line
  // about the finished report.
  if (note_until_ > now()) {
    note = row_note_;
  } else if (const auto it = running.find(side); it != running.end()) {
    note = ScriptProfile::text("recording %s: %d s%s", side.c_str(), int((now() - it->second) / 1000),
                               length ? ScriptProfile::text(" of %d", length).c_str() : "");
  } else if (data.ok()) {
    note = data.line(side);
  }
  set_note(note);
}

json ScriptProf::summary(int n) const {
  if (!data.ok()) return {{"why", bad.empty() ? std::string("nothing recorded") : bad}};
  return data.summary(side, n);
}

// ordered_json keeps keys in the order they were added, where plain json would sort them.
nlohmann::ordered_json ScriptProf::export_() const {
  return data.ok() ? data.export_object() : nlohmann::ordered_json::object();
}

std::string ScriptProf::save() {
  if (!data.ok()) return "";
  // Goes to the same folder as the saved pages, so both count towards its limit of files.
  const std::filesystem::path path = Prof::file("functions-" + side, "json");
  std::ofstream out(path, std::ios::binary);
  if (!out) return "";
  out << export_().dump(-1, ' ', false, json::error_handler_t::replace);
  out.close();
  if (!out) return "";
  if (dev) dev->say("Saved: " + path.string());
  return path.string();
}

}  // namespace kiv
