/*
 * Shows the log and seven other tables about the client and the server, and sends typed lines to
 * the server to be run. The current tab's id steers it: tick() calls refresh() at that tab's pace,
 * fill() gets the rows from rows_of(), and the table asks for their cells by index. shown_total
 * holds the log's line count at its last fill, and -1 in it forces the next one. A typed line goes
 * from run() to send(), and both the line and its answer end up in the log.
 */
#include "dev/console.h"

#include <algorithm>
#include <ctime>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/table.h"
#include "dev/tap.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/clipboard.h"
#include "platform/ui_event.h"

namespace kiv {

using nlohmann::json;

namespace {

// The local time zone's offset from UTC now, in seconds.
double zone_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // mktime() reads both as local time, so their difference is the offset: 14:00 here and 12:00 UTC
  // give 7200. Both are marked as without summer time, so that no hour is shifted in one of them
  // alone.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  return std::difftime(std::mktime(&local), std::mktime(&utc));
}

std::string trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

constexpr std::string_view NO_ANSWER = "The server did not answer";
// These words are at once button ids, labels and entries of hidden. "command", the source that
// run() and send() log under, is not among them, so it has no button of its own.
constexpr std::string_view SOURCES[] = {"client", "bridge", "server"};
constexpr std::string_view LEVELS[] = {"error", "warn", "info", "print"};

}  // namespace

// Built on the first call and kept, so references into it stay valid. Column order matters to
// show_tab(), which sorts by number counted from 0: 3 is "Bytes/s" on the network tab, 2 is "ms/s"
// on the scripts tab.
const std::vector<Console::Tab>& Console::TABS() {
  static const std::vector<Tab> tabs = {
      {"log", "Log", {{"Time", 8}, {"From", 6}, {"Level", 5}, {"x", 5, true}, {"Message", 0}}},
      {"memory", "Memory", {{"Where", 8}, {"What", 30}, {"Size", 11, true}, {"Count", 9, true}, {"Note", 0}}},
      {"network",
       "Network",
       {{"Line", 18},
        {"Type", 8},
        {"Messages/s", 11, true},
        {"Bytes/s", 11, true},
        {"Bytes each", 11, true},
        {"ms/s", 8, true},
        {"Note", 0}}},
      {"scripts",
       "Scripts",
       {{"Side", 7},
        {"Script", 40},
        {"ms/s", 9, true},
        {"Calls/s", 9, true},
        {"Errors", 7, true},
        {"Note", 0}}},
      {"jobs",
       "Server Jobs",
       {{"Job", 21},
        {"Duty %", 8, true},
        {"Steps/s", 9, true},
        {"ms/step", 9, true},
        {"Max ms", 8, true},
        {"ms/s", 9, true},
        {"Note", 0}}},
      {"physics",
       "Physics",
       {{"Id", 8},
        {"What", 28},
        {"Controlled by", 18},
        {"Simulated by", 18},
        {"Hz", 5, true},
        {"Speed", 8, true},
        {"Position", 0}}},
      {"assets", "Assets", {{"State", 9}, {"Kind", 10}, {"Id", 34}, {"Est. size", 10, true}, {"Note", 0}}},
      {"missing", "Missing API", {{"Member", 44}, {"Times", 7, true}, {"From", 8}, {"First seen", 0}}},
  };
  return tabs;
}

Console::Console() : Panel_() {
  set_name("Console");
  dock = "below";
  tall = TALL;
  offset = zone_offset();
}

// Makes the controls in the order they are added to the box. show_tab() comes last because it
// needs the tab bar, the table and the pane.
void Console::start() {
  title = "Console";
  tabs = box->add<Bar>();
  std::vector<Bar::Item> items;
  for (const Tab& t : TABS()) items.push_back({std::string(t.id), std::string(t.label), t.id == tab});
  tabs->fill(std::move(items));
  tabs->pressed.connect([this](std::string id) { show_tab(id); }, lifetime());

  auto* strip = box->add<BoxContainer>(false, "Strip");
  strip->expand_h = true;
  actions = strip->add<Bar>();
  actions->expand_h = true;
  actions->stretch = 2.2f;
  actions->pressed.connect([this](std::string id) { press(id); }, lifetime());
  filter = strip->add<Field>("filter");
  filter->expand_h = true;
  filter->changed.connect([this](std::string) { fill(); }, lifetime());

  // The table asks for cells by index. rows is replaced before set_count() tells the table, so an
  // index past the end has to give an empty row.
  table = box->add<Table>(std::vector<Table::Col>{}, [this](int i) -> std::vector<Table::Cell> {
    if (i < 0 || i >= int(rows.size())) return {};
    return rows[std::size_t(i)].cells;
  });
  table->expand_h = true;
  table->expand_v = true;
  table->stretch = 2;
  table->picked.connect([this](int i, float x, UiEvent e) { pick(i, x, e); }, lifetime());
  table->sorted.connect([this](int) { fill(); }, lifetime());

  pane = box->add<Table>(std::vector<Table::Col>{{"", 0}}, [this](int i) -> std::vector<Table::Cell> {
    if (i < 0 || i >= int(detail.size())) return {};
    return {Table::Cell(detail[std::size_t(i)], i == 0 ? TEXT : DIM)};
  });
  pane->head = false;
  pane->expand_h = true;
  pane->expand_v = true;
  pane->stretch = 1;
  pane->set_visible(false);

  line = box->add<Field>(std::string(HINT));
  line->expand_h = true;
  line->submitted.connect([this](std::string text) { run(std::move(text)); }, lifetime());
  line->up_down.connect([this](int step) { browse(step); }, lifetime());
  show_tab(tab);
}

void Console::opened() { delay = 0; }

// Lets go of the rows. The -1 makes the next fill rebuild the log although no new line has come;
// table is null if start() has not run.
void Console::shut() {
  rows.clear();
  if (table) table->set_count(0);
  shown_total = -1;
}

void Console::tick(double dt) {
  delay -= dt;
  if (delay > 0) return;
  delay = tab == "log" ? LOG_EVERY : OTHERS_EVERY;
  refresh();
}

void Console::refresh() {
  // A hidden Console is refreshed only while shown_total is -1, the mark for rows that still have
  // to be rebuilt.
  if (!visible() && shown_total != -1) return;
  if (line) line->placeholder = std::string(HINT);
  if (dev) {
    char t[160];
    std::snprintf(t, sizeof t, "%llu lines, %llu errors", static_cast<unsigned long long>(dev->log_.total()),
                  static_cast<unsigned long long>(dev->log_.errors()));
    std::string note = t;
    if (tab == "jobs" && dev->server.is_object() && dev->server.contains("jobs")) {
      const json& s = dev->server;
      auto n = [&](const char* k) {
        auto it = s.find(k);
        return it != s.end() && it->is_number() ? it->get<double>() : 0.0;
      };
      const double rss = s.contains("memory") && s["memory"].is_object() && s["memory"].contains("rss") &&
                                 s["memory"]["rss"].is_number()
                             ? s["memory"]["rss"].get<double>()
                             : 0;
      std::snprintf(t, sizeof t, "%d players   %s instances   %d bodies   %d colliders   %s RSS   up %d s",
                    int(n("players")), thousands(std::int64_t(n("instances"))).c_str(), int(n("bodies")),
                    int(n("colliders")), bytes(std::int64_t(rss)).c_str(), int(n("up")));
      note = t;
    }
    set_note(std::move(note));
  }
  fill();
}

// An unknown id changes nothing. Before start() has made the table the id is just stored, and
// start() shows that tab at its end.
void Console::show_tab(std::string_view id) {
  const auto& all = TABS();
  auto it = std::find_if(all.begin(), all.end(), [&](const Tab& t) { return t.id == id; });
  if (it == all.end()) return;
  tab = std::string(id);
  if (!table) return;
  std::vector<Bar::Item> items = tabs->items();
  for (auto& i : items) i.on = i.id == tab;
  tabs->fill(std::move(items));
  table->cols = it->cols;
  table->sort = tab == "network" ? 3 : tab == "scripts" ? 2 : -1;
  table->down = table->sort >= 0;
  table->top = 0;
  table->sel = -1;
  table->follow = tab == "log";
  pane->set_visible(false);
  table->empty = tab == "missing"   ? "Nothing missing was reported (the runtime logs  missing: Class.Member)"
                 : tab == "jobs"    ? "Waiting for a server sample"
                 : tab == "scripts" ? "No scripts known: the server names them only with DEV=1"
                 : tab == "log"     ? ""
                                    : "nothing";
  // On a return to the log with no line added meanwhile, fill() would otherwise keep the rows of
  // the tab shown before.
  shown_total = -1;
  fill();
}

// Log rows come back with the filter text, hidden and group already handed to logs(); the other
// tabs' rows come whole, and fill() filters and sorts them. Without a host there are no rows.
std::vector<ConsoleRow> Console::rows_of(std::string_view id) const {
  const std::string f = filter ? filter->text() : "";
  if (!dev) return {};
  const Main* m = dev->main;
  if (id == "log") return ConsoleRows::logs(dev->log_.copy(), f, hidden, group, offset);
  if (id == "memory") return ConsoleRows::memory(dev->server, dev->bridge);
  if (id == "network")
    return ConsoleRows::network(DevHost::tap.get(), m && m->bridge > 0, dev->bridge, m ? m->rtt : 0,
                                m ? m->best : 0);
  if (id == "scripts") return ConsoleRows::scripts(dev->scripts, dev->server, dev->log_.copy());
  if (id == "jobs") return ConsoleRows::jobs(dev->server);
  if (id == "physics") return ConsoleRows::physics(m, DevHost::tap.get(), dev->server, dev->bridge);
  if (id == "assets") return ConsoleRows::assets(dev->log_.copy());
  if (id == "missing") return ConsoleRows::missing(dev->log_.copy(), offset);
  return {};
}

void Console::fill() {
  if (!table) return;
  actions_fill();
  if (tab == "log") {
    const auto total = dev ? std::int64_t(dev->log_.total()) : 0;
    // A total of 500 with shown_total at 500 means that no line was added, and the rows stay as
    // they are.
    if (total == shown_total && shown_total != -1) return;
    shown_total = total;
    rows = rows_of(tab);
  } else {
    std::vector<ConsoleRow> all = rows_of(tab);
    const std::string f = filter->text();
    rows.clear();
    for (ConsoleRow& r : all)
      if (ConsoleRows::passes(r, f)) rows.push_back(std::move(r));
    ConsoleRows::sort(rows, table->sort, table->down);
  }
  table->set_count(int(rows.size()));
}

// Runs on every fill, so the lit buttons follow the state. An unchanged list costs no new layout,
// as Bar::fill() leaves an equal one alone.
void Console::actions_fill() {
  std::vector<Bar::Item> items;
  if (tab == "log") {
    for (auto s : SOURCES) items.push_back({std::string(s), std::string(s), !hidden.contains(s)});
    for (auto l : LEVELS)
      items.push_back({std::string(l), std::string(l), !hidden.contains(l), ConsoleRows::level_colour(l)});
    items.push_back({"group", "group", group});
    items.push_back({"follow", "follow", table->follow});
    items.push_back({"copy", "copy"});
    items.push_back({"clear", "clear"});
  } else if (tab == "physics") {
    const Main* m = dev ? dev->main : nullptr;
    const std::string kind = m && m->sim.is_object() && m->sim.contains("kind") && m->sim["kind"].is_string()
                                 ? m->sim["kind"].get<std::string>()
                                 : "";
    // own wins over kind: with own true and kind "studio" the second button alone is lit. With own
    // false and a kind that is neither word, both are off.
    const bool own = dev && dev->bridge.is_object() && dev->bridge.value("own", false);
    items.push_back({"studio", "Studio simulates me", !own && kind == "studio"});
    items.push_back({"local", "own physics simulates me", own || kind == "local"});
    items.push_back({"copy", "copy"});
  } else {
    items.push_back({"copy", "copy"});
  }
  actions->fill(std::move(items));
}

void Console::press(std::string_view id) {
  const bool toggle = std::find(std::begin(SOURCES), std::end(SOURCES), id) != std::end(SOURCES) ||
                      std::find(std::begin(LEVELS), std::end(LEVELS), id) != std::end(LEVELS);
  if (toggle) {
    if (auto it = hidden.find(id); it != hidden.end())
      hidden.erase(it);
    else
      hidden.emplace(id);
  } else if (id == "group") {
    group = !group;
  } else if (id == "follow") {
    // The button can switch following on but not off; picking a log row in pick() switches it off.
    table->follow = true;
  } else if (id == "copy") {
    // Copies the rows that passed the filter, in their present order, with tabs between cells and
    // a newline between rows but none at the end.
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i) out += '\n';
      for (std::size_t c = 0; c < rows[i].cells.size(); ++c) {
        if (c) out += '\t';
        out += rows[i].cells[c].text;
      }
    }
    Clipboard::set(out);
  } else if (id == "clear") {
    if (dev) dev->log_.clear();
    pane->set_visible(false);
  } else if (id == "studio" || id == "local") {
    if (dev) dev->physics(id);
  }
  // hidden and group change the rows without changing the log's total, so without the -1 fill()
  // would keep the old ones.
  shown_total = -1;
  fill();
}

void Console::run(std::string text) {
  // The trimmed text just decides whether there is anything to send; the history and the server
  // get the line as it was typed.
  const std::string src = trimmed(text);
  if (src.empty()) return;
  history.push_back(text);
  cursor = history.size();
  if (line) line->set_text("");
  if (tab != "log") show_tab("log");
  // The typed line goes only into the ring under the source "command", never through the
  // engine's log, so it stays out of the log file and of what reports copy from the client's
  // own lines.
  if (dev) dev->log_.add("info", "> " + text, "command");
  spawn(send(std::move(text)), this);
}

Task<void> Console::send(std::string text) {
  if (!dev) co_return;
  // Kept in a local, so the answer is handled on the host that was asked even if dev changes
  // during the wait.
  DevHost* host = dev;
  json request = json::object();
  request["do"] = "run";
  request["src"] = std::move(text);
  const json reply = co_await host->ask(std::move(request));
  if (reply.value("ok", false)) {
    const json& r = reply["r"];
    std::string said;
    if (r.is_object() && r.contains("text")) said = ConsoleRows::plain(r["text"], 4000);
    host->log_.add("print", said.empty() ? "done" : said, "command");
    // Of the ids in the answer just the first is selected, and that only while the Explorer is
    // open: [12, 15] selects 12.
    if (auto ids = r.find("ids"); r.is_object() && ids != r.end() && ids->is_array() && !ids->empty() &&
                                  (*ids)[0].is_number_integer() && host->is_open("explorer"))
      host->selected = (*ids)[0].get<std::int64_t>();
  } else {
    const std::string why = ConsoleRows::plain(reply.value("why", json()), 4000);
    host->log_.add("error", why.empty() ? std::string(NO_ANSWER) : why, "command");
  }
  if (table) table->follow = true;
}

// With two lines in the history the cursor starts at 2: up shows the second, up again the first
// and stays there, and down past the second gives an empty field. Text typed but not sent is not
// kept.
void Console::browse(int step) {
  if (!line) return;
  if (step < 0 && cursor > 0) --cursor;
  if (step > 0 && cursor < history.size()) ++cursor;
  line->set_text(cursor < history.size() ? history[cursor] : "");
  line->set_caret(line->text().size());
}

void Console::pick(int i, float, const UiEvent& event) {
  if (i < 0 || i >= int(rows.size())) return;
  table->sel = i;
  const ConsoleRow& r = rows[std::size_t(i)];
  if (tab == "physics" && !r.id.empty()) {
    // Selecting and focusing what a row stands for needs the inspection model's ids, which this
    // build does not have: the row is only marked.
    return;
  }
  if (tab != "log") return;
  if (event.double_click) {
    Clipboard::set(r.text);
    if (dev) dev->say("Copied");
    return;
  }
  // Keeps the table from running on to new lines while the picked one is read.
  table->follow = false;
  detail.clear();
  std::size_t from = 0;
  // The test is <= so that an empty text still gives one line, and a text ending in a newline
  // gives a last empty one. When no newline is left, substr() takes the rest.
  while (from <= r.text.size()) {
    const auto nl = r.text.find('\n', from);
    detail.push_back(r.text.substr(from, nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  pane->set_count(int(detail.size()));
  pane->top = 0;
  pane->set_visible(true);
  table->show_row(i);
}

}  // namespace kiv
