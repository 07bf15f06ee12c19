/*
 * Turns log lines, stats JSON from the server and the bridge, traffic counts and the game's state
 * into rows for the console's tables, and filters and sorts such rows. The builders keep nothing
 * between calls: each makes a new vector from its arguments. A row holds formatted cells for
 * display and, beside them, a map from column number to a plain number, which sort prefers to the
 * text. A column's position in cells and its number in key therefore have to change together.
 */
#include "dev/console_rows.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>

#include "dev/dev_type.h"
#include "dev/tap.h"
#include "ent.h"
#include "main_node.h"
#include "platform/log.h"

namespace kiv {

using nlohmann::json;
using Cell = Table::Cell;

namespace {

constexpr Color TEXT = DevType::TEXT, DIM = DevType::DIM, FAINT = DevType::FAINT, BLUE = DevType::BLUE,
                WARN = DevType::WARN, BAD = DevType::BAD;

// The format has to take exactly one double. snprintf cuts the result to 63 characters, so a huge
// value printed with %f loses its tail instead of overrunning the buffer.
std::string printed(const char* format, double v) {
  char t[64];
  std::snprintf(t, sizeof t, format, v);
  return t;
}

// A finite number of a stats record, or nothing.
std::optional<double> number(const json& record, const char* key) {
  // A record that is no object, an absent key and a value of another type all end as nullopt, so
  // callers can pass stats that have not arrived yet.
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}
// For figures whose absence may read as zero. Builders that need a blank cell for an unknown
// figure call number and keep the optional.
double number_or(const json& record, const char* key, double fallback = 0) {
  return number(record, key).value_or(fallback);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 0x7f,
  // hence the cast. Folding goes byte by byte, so letters that take several bytes in UTF-8 are not
  // folded as letters.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Ties a key of the server's "jobs" object to the label and note shown for it.
struct Job {
  const char* key;
  const char* label;
  const char* note;
};
// The order here is the order of the rows that jobs builds. A job the server reports under a key
// not listed here gets no row.
constexpr std::array<Job, 6> JOBS = {{
    {"tick", "Total tick", "All phases below, excluding async work"},
    {"physics", "Physics", "Inputs and simulation"},
    {"people", "Players and cars", "State updates and DataModel input"},
    {"model", "DataModel", "Scripts, loose parts and flush"},
    {"changes", "After DataModel", "Includes replication on update ticks"},
    {"positions", "Send positions", "Only ticks that send positions"},
}};

const char* type_note(std::string_view type) {
  static constexpr std::array<std::pair<const char*, const char*>, 10> NOTES = {{
      {"s", "positions from the server"},
      {"o", "my objects from my simulator"},
      {"dm", "changes of the DataModel"},
      {"inp", "keys"},
      {"st", "my objects for the server"},
      {"pong", "clock"},
      {"ping", "clock"},
      {"dev", "these tools"},
      {"players", "player list"},
      {"sim", "state of the physics"},
  }};
  // Matches the whole type, not a prefix. An unknown type gets an empty string rather than null,
  // because the result goes straight into a Cell.
  for (const auto& [t, n] : NOTES)
    if (type == t) return n;
  return "";
}

// A traffic row: messages, bytes and ms per second with its derived figures.
ConsoleRow traffic_row(std::string line, std::string type, double msgs, double bytes,
                       std::optional<double> ms, const char* note) {
  ConsoleRow r;
  // The floor of 0.001 keeps a type without messages from dividing by zero. With 10 messages and
  // 1500 bytes the mean is 150 bytes; with none of either it is 0.
  const double each = bytes / std::max(msgs, 0.001);
  r.cells = {Cell(std::move(line), DIM),
             Cell(type),
             Cell(printed("%.1f", msgs)),
             Cell(printed("%.0f", bytes)),
             Cell(printed("%.0f", each)),
             Cell(ms ? printed("%.2f", *ms) : std::string()),
             Cell(note, DIM)};
  // The numbers stay unrounded, so rows that look equal on screen still sort by their true values.
  // An unknown time shows as a blank cell but sorts as 0.
  r.key = {{2, msgs}, {3, bytes}, {4, each}, {5, ms.value_or(0)}};
  return r;
}

}  // namespace

// A level outside these three gets the ordinary text colour, so new levels show up without a
// change here.
Color ConsoleRows::level_colour(std::string_view level) {
  if (level == "error") return BAD;
  if (level == "warn") return WARN;
  if (level == "info") return BLUE;
  return TEXT;
}

// Null becomes an empty string and a JSON string loses its quotes; anything else is shown as JSON
// on one line. The replace handler matters because dump otherwise throws on invalid UTF-8.
std::string ConsoleRows::plain(const json& value, std::size_t most) {
  if (value.is_null()) return {};
  if (value.is_string()) return plain_text(value.get_ref<const std::string&>(), most);
  return plain_text(value.dump(-1, ' ', false, json::error_handler_t::replace), most);
}

std::string ConsoleRows::plain_text(std::string_view text, std::size_t most) {
  const std::string cut = log::outside(text, most);
  // Control characters other than line breaks and tabs are shown, never passed on to whatever
  // draws or copies the text.
  std::string out;
  // Only a first guess at the size: each escaped byte grows to four characters, such as 0x1b to
  // \x1b, so the result can be longer than the cut text.
  out.reserve(cut.size());
  for (const char ch : cut) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      char t[8];
      std::snprintf(t, sizeof t, "\\x%02x", c);
      out += t;
    } else {
      out += ch;
    }
  }
  return out;
}

// An empty part matches everything, which makes an empty filter box show all lines.
bool ConsoleRows::contains_folded(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  return lower(text).find(lower(part)) != std::string::npos;
}

std::string ConsoleRows::clock(double unix_seconds, double offset) {
  // floor, not a plain cast, so times before 1970 round down too: −0.5 becomes −1 instead of 0.
  const auto day = std::int64_t(std::floor(unix_seconds + offset));
  // % keeps the sign of its left side in C++, so a negative time needs the added day: −1 gives −1
  // + 86400 = 86399, shown as 23:59:59. The last % brings positive times back under a day; 3725
  // gives 01:02:05.
  const std::int64_t s = ((day % 86400) + 86400) % 86400;
  char t[16];
  std::snprintf(t, sizeof t, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return t;
}

// The cells are joined with single spaces before the search, so a filter can run across
// neighbours: "server error" finds a row whose adjacent cells are "server" and "error".
bool ConsoleRows::passes(const ConsoleRow& row, std::string_view filter) {
  if (filter.empty()) return true;
  std::string all;
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    if (i) all += ' ';
    all += row.cells[i].text;
  }
  return contains_folded(all, filter);
}

// A negative column means no sorting and leaves the builder's order. Numbers are compared when
// both rows have a key for the column, since as text "10" would come before "9"; otherwise the
// cell texts decide, and a cell the row lacks counts as empty.
void ConsoleRows::sort(std::vector<ConsoleRow>& rows, int column, bool down) {
  if (column < 0) return;
  auto less = [column](const ConsoleRow& a, const ConsoleRow& b) {
    auto ka = a.key.find(column), kb = b.key.find(column);
    if (ka != a.key.end() && kb != b.key.end()) return ka->second < kb->second;
    const std::string& ta = std::size_t(column) < a.cells.size() ? a.cells[std::size_t(column)].text : "";
    const std::string& tb = std::size_t(column) < b.cells.size() ? b.cells[std::size_t(column)].text : "";
    return ta < tb;
  };
  // Descending swaps the arguments instead of reversing the result, so equal rows keep their
  // original order in both directions.
  if (down)
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const ConsoleRow& a, const ConsoleRow& b) { return less(b, a); });
  else
    std::stable_sort(rows.begin(), rows.end(), less);
}

std::vector<ConsoleRow> ConsoleRows::logs(const std::vector<ClientLogLine>& lines, std::string_view filter,
                                          const std::set<std::string, std::less<>>& hidden, bool group,
                                          double offset) {
  // Sorts pointers, so no log line is copied just to be ordered. They, and the views in the map
  // below, point into lines, which must stay unchanged during the call; the rows returned own
  // their text.
  std::vector<const ClientLogLine*> order;
  order.reserve(lines.size());
  for (const ClientLogLine& l : lines) order.push_back(&l);
  // Lines from different sources are merged by time. Text breaks a tie, which gives lines of the
  // same instant an order that does not depend on how they were handed in.
  std::stable_sort(order.begin(), order.end(), [](const ClientLogLine* a, const ClientLogLine* b) {
    return a->time != b->time ? a->time < b->time : a->text < b->text;
  });
  std::vector<ConsoleRow> out;
  std::map<std::string_view, std::size_t> seen;  // text → row, when grouping
  for (const ClientLogLine* l : order) {
    // One set holds both level names and source names, so a line vanishes if either its level or
    // its source is hidden.
    if (hidden.contains(l->level) || hidden.contains(l->from)) continue;
    // Searches the full message, before it is shortened for display. The stack, the clock and the
    // source are not searched.
    if (!contains_folded(l->text, filter)) continue;
    if (group) {
      auto it = seen.find(l->text);
      if (it != seen.end()) {
        ConsoleRow& r = out[it->second];
        // Grouping goes by text alone: the row keeps the time, source and level of its earliest
        // visible line, and only the count grows. Counts 1 and then 3 give 4. Hidden and filtered
        // lines never get this far, so they add nothing.
        r.n += l->count;
        r.cells[3] = Cell(std::to_string(r.n), WARN);
        continue;
      }
      // out.size() is the index the row gets when it is pushed further down, so nothing may be
      // added to out in between. An index stays valid when the vector reallocates; a pointer would
      // not.
      seen.emplace(l->text, out.size());
    }
    ConsoleRow r;
    const Color c = level_colour(l->level);
    std::string message = plain_text(l->text, MESSAGE_MOST);
    // A table row is one line high, so each line break becomes two spaces. The search resumes at +
    // 2, just past the spaces put in.
    for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 2))
      message.replace(at, 1, "  ");
    r.n = l->count;
    r.cells = {Cell(clock(l->time, offset), FAINT), Cell(l->from, DIM), Cell(l->level, c),
               Cell(l->count > 1 ? std::to_string(l->count) : std::string(), WARN),
               Cell(std::move(message), c)};
    // The row's text keeps the whole message with its line breaks, while the cell has the
    // shortened one. The stack follows on a new line, and a break is added only if the stack does
    // not begin with one.
    r.text = l->text;
    if (!l->stack.empty()) r.text += (l->stack.front() == '\n' ? "" : "\n") + l->stack;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ConsoleRow> ConsoleRows::memory(const json& server, const json& bridge) {
  std::vector<ConsoleRow> out;
  auto row = [&](const char* where, std::string what, std::optional<double> size, std::optional<double> count,
                 std::string note = {}) {
    ConsoleRow r;
    r.cells = {Cell(where, DIM), Cell(std::move(what)),
               Cell(size ? DevType::bytes(std::int64_t(*size)) : std::string()),
               Cell(count ? DevType::thousands(std::int64_t(*count)) : std::string()),
               Cell(std::move(note), DIM)};
    // Unknown figures sort as −1, below a real 0, though their cells are blank.
    r.key = {{2, size.value_or(-1)}, {3, count.value_or(-1)}};
    out.push_back(std::move(r));
  };
  // The platform, the renderer and the asset cache report no figures in this build.
  row("client", "Engine allocations", std::nullopt, std::nullopt, "unavailable in this build");
  for (const auto& [where, stats] :
       {std::pair<const char*, const json*>{"bridge", &bridge}, {"server", &server}}) {
    // A side that has sent no stats object is left out entirely, and below each figure it did not
    // report is handled on its own.
    if (!stats->is_object()) continue;
    if (auto m = stats->find("memory"); m != stats->end() && m->is_object()) {
      row(where, "Memory of the program", number(*m, "rss"), std::nullopt);
      row(where, "  Luau heap", number(*m, "heap"), std::nullopt);
      row(where, "  outside (WASM, buffers)", number(*m, "external"), std::nullopt);
    }
    for (const char* k : {"instances", "ents", "cells", "colliders", "bodies"}) {
      auto v = number(*stats, k);
      if (!v) continue;
      std::string name = k;
      name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
      row(where, name, std::nullopt, v,
          std::string_view(k) == "cells" ? "pieces of the map that physics has loaded" : "");
    }
  }
  return out;
}

std::vector<ConsoleRow> ConsoleRows::network(const TrafficTap* tap, bool bridged, const json& bridge,
                                             double rtt, double best) {
  std::vector<ConsoleRow> out;
  // Without a tap there are no rows at all, not even those the bridge's own figures could fill.
  if (!tap) return out;
  const char* other = bridged ? "bridge" : "server";
  std::array<double, 3> in{}, sent{};
  for (const auto& [key, c] : tap->last) {
    if (key.empty()) continue;
    // The first character of a key is the direction and the rest is the type: "<dm" is a received
    // "dm". Anything but '<' counts as sent.
    const bool received = key[0] == '<';
    const std::string type = log::outside(std::string_view(key).substr(1), 64);
    out.push_back(traffic_row(std::string("client ") + (received ? "<- " : "-> ") + other, type, c[0], c[1],
                              c[2], type_note(type)));
    // The totals add up the client's own traffic only. The bridge rows below are left out of them,
    // so "all in" and "all out" describe the client's connection alone.
    auto& sum = received ? in : sent;
    for (std::size_t i = 0; i < 3; ++i) sum[i] += c[i];
  }
  if (auto net = bridge.find("net"); bridge.is_object() && net != bridge.end() && net->is_object()) {
    for (const auto& [key, v] : net->items()) {
      // An entry is an array of messages, bytes and, optionally, milliseconds. One with fewer than
      // two numbers is skipped, since indexing it would not be valid.
      if (key.empty() || !v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) continue;
      const bool received = key[0] == '<';
      std::optional<double> ms;
      if (v.size() > 2 && v[2].is_number()) ms = v[2].get<double>();
      const std::string type = log::outside(std::string_view(key).substr(1), 64);
      out.push_back(traffic_row(received ? "bridge <- server" : "bridge -> server", type, v[0].get<double>(),
                                v[1].get<double>(), ms, type_note(type)));
    }
  }
  out.push_back(traffic_row("all in", "total", in[0], in[1], in[2], ""));
  out.push_back(traffic_row("all out", "total", sent[0], sent[1], sent[2], ""));
  char t[160];
  ConsoleRow ping;
  std::snprintf(t, sizeof t, "%.1f ms   clock best %.1f ms", rtt, best);
  ping.cells = {Cell("app ping", BLUE), "", "", "", "", "", Cell(t, DIM)};
  // The large number in the bytes column keeps this row ahead of all real traffic when sorting
  // downwards, with the gaps row, one less, right behind it.
  ping.key = {{2, 0}, {3, 1e12}};
  out.push_back(std::move(ping));
  // The gaps between own-object messages need the client's own-object timing record, which this
  // build does not keep.
  ConsoleRow gaps;
  gaps.cells = {Cell("gaps", BLUE), "", "", "", "", "", Cell("not measured in this build", DIM)};
  gaps.key = {{2, 0}, {3, 1e12 - 1}};
  out.push_back(std::move(gaps));
  return out;
}

std::vector<ConsoleRow> ConsoleRows::scripts(const std::map<std::string, json>& records, const json& server,
                                             const std::vector<ClientLogLine>& lines) {
  std::vector<ConsoleRow> out;
  for (const auto& [key, rec] : records) {
    const std::string side = plain(rec.value("side", json("")), 16);
    const std::string name = plain(rec.value("name", json("")));
    auto ms = number(rec, "ms");
    auto calls = number(rec, "calls");
    double errors = 0;
    if (auto e = number(rec, "errors")) {
      // A count in the record wins. Only without one are errors counted from the log.
      errors = *e;
    } else if (!name.empty()) {
      // Counts error lines from the same side that mention the script's name anywhere, so a name
      // contained in another one also picks up that one's errors. A line repeated five times adds
      // five. The check for an empty name above is needed because an empty string is found in
      // every line.
      for (const ClientLogLine& l : lines)
        if (l.level == "error" && l.from == side && l.text.find(name) != std::string::npos)
          errors += double(l.count);
    }
    ConsoleRow r;
    r.cells = {Cell(side, DIM),
               Cell(name),
               Cell(ms ? printed("%.2f", *ms) : std::string()),
               Cell(calls ? printed("%.0f", *calls) : std::string()),
               Cell(printed("%.0f", errors)),
               Cell(ms ? "" : "the VM does not measure single scripts yet", DIM)};
    r.key = {{2, ms.value_or(-1)}, {3, calls.value_or(0)}, {4, errors}};
    out.push_back(std::move(r));
  }
  const json* model = nullptr;
  // The server's figure for the whole DataModel step is added after the single scripts. The
  // pointer refers into server, so no copy of the JSON is made.
  if (auto j = server.is_object() ? server.find("jobs") : server.end();
      server.is_object() && j != server.end() && j->is_object() && j->contains("model"))
    model = &(*j)["model"];
  if (model && model->is_object()) {
    const double ms = number_or(*model, "ms");
    ConsoleRow r;
    r.cells = {Cell("server", BLUE),
               Cell("DataModel step (scripts + engine)"),
               Cell(printed("%.2f", ms)),
               Cell(printed("%.1f", number_or(*model, "hz"))),
               Cell(""),
               Cell(printed("%.2f ms/step, excluding replication", number_or(*model, "avg")), DIM)};
    r.key = {{2, ms}, {3, number_or(*model, "hz")}, {4, 0}};
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ConsoleRow> ConsoleRows::jobs(const json& server) {
  std::vector<ConsoleRow> out;
  if (!server.is_object()) return out;
  auto j = server.find("jobs");
  if (j == server.end() || !j->is_object()) return out;
  for (const Job& job : JOBS) {
    // Follows the fixed table, not the JSON's own order, so rows stay in place between refreshes;
    // a job that is absent is skipped.
    auto it = j->find(job.key);
    if (it == j->end() || !it->is_object()) continue;
    const double ms = number_or(*it, "ms"), hz = number_or(*it, "hz");
    const double avg = number_or(*it, "avg"), most = number_or(*it, "max");
    ConsoleRow r;
    r.cells = {Cell(job.label, std::string_view(job.key) == "tick" ? BLUE : TEXT),
               Cell(printed("%.2f", ms / 10)),
               Cell(printed("%.1f", hz)),
               Cell(hz == 0 ? "—" : printed("%.3f", avg)),
               Cell(hz == 0 ? "—" : printed("%.3f", most)),
               Cell(printed("%.2f", ms)),
               Cell(job.note, DIM)};
    r.key = {{1, ms / 10}, {2, hz}, {3, avg}, {4, most}, {5, ms}};
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ConsoleRow> ConsoleRows::physics(const Main* main, const TrafficTap* tap, const json& server,
                                             const json& bridge) {
  std::vector<ConsoleRow> out;
  char t[256];
  auto summary = [&](const char* label, std::string text) {
    ConsoleRow r;
    r.cells = {"", Cell(label, BLUE), "", "", "", "", Cell(std::move(text))};
    // −1 in the rate column puts the summaries below things that have a rate, and below those at
    // 0.
    r.key = {{4, -1}};
    out.push_back(std::move(r));
  };
  if (main) {
    // value throws on anything but an object, so each read of sim is guarded until the state has
    // arrived.
    const std::string kind = main->sim.is_object() ? plain(main->sim.value("kind", json(""))) : "";
    const std::string note = main->sim.is_object() ? plain(main->sim.value("note", json(""))) : "";
    const double hz = main->sim.is_object() ? number_or(main->sim, "hz") : 0;
    // Any kind other than these two, including an empty one, is shown as the server.
    const char* who = kind == "studio"  ? "Roblox Studio"
                      : kind == "local" ? "own physics in the bridge"
                                        : "server";
    std::snprintf(t, sizeof t, "%s, %d Hz%s%s", who, int(hz), note.empty() ? "" : "   ", note.c_str());
    summary("my objects", t);
  }
  // Missing figures inside the record print as 0, but an empty record gets no summary, so zeros
  // are not shown for a bridge that has reported nothing.
  if (bridge.is_object() && !bridge.empty()) {
    std::snprintf(
        t, sizeof t,
        "%d of %d things are mine, %d colliders, %d bodies, %d cells   longest hole of Studio %d ms, %d "
        "switches",
        int(number_or(bridge, "mine")), int(number_or(bridge, "ents")), int(number_or(bridge, "colliders")),
        int(number_or(bridge, "bodies")), int(number_or(bridge, "cells")), int(number_or(bridge, "hole")),
        int(number_or(bridge, "switches")));
    summary("bridge", t);
  }
  if (server.is_object() && !server.empty()) {
    std::snprintf(t, sizeof t, "%d things, %d colliders, %d bodies, %d cells   tick %.2f ms",
                  int(number_or(server, "ents")), int(number_or(server, "colliders")),
                  int(number_or(server, "bodies")), int(number_or(server, "cells")),
                  number_or(server, "tick"));
    summary("server", t);
  }
  if (!main) return out;
  // Player 0 stands for nobody and gives a blank. An id not in the player list still shows, as
  // "player 7" for 7.
  auto name_of = [&](int player) -> std::string {
    if (player == 0) return "";
    for (const PlayerRecord& p : main->players)
      if (p.id == player) return p.name;
    return "player " + std::to_string(player);
  };
  for (const auto& [id, e] : main->ents) {
    if (!e) continue;
    const EntityState& s = e->cur;
    // The length of the vector in v[7] to v[9]: 3, 0, 4 gives 5.0.
    const double speed = std::sqrt(s.v[7] * s.v[7] + s.v[8] * s.v[8] + s.v[9] * s.v[9]);
    std::string simulated = name_of(e->owner);
    // The test against 0 keeps unowned things from being marked as mine while main->you is itself
    // 0.
    if (e->owner != 0 && e->owner == main->you) {
      const std::string kind = main->sim.is_object() ? plain(main->sim.value("kind", json(""))) : "";
      simulated += " (me, " + kind + ")";
    }
    std::optional<std::int64_t> hz;
    if (tap)
      if (auto h = tap->hz.find(id); h != tap->hz.end()) hz = h->second;
    std::snprintf(t, sizeof t, "%.1f, %.1f, %.1f", s.v[0], s.v[1], s.v[2]);
    ConsoleRow r;
    r.cells = {Cell("e" + std::to_string(id), FAINT),
               Cell(e->kind == "car" ? "Car " + e->model : "Character " + name_of(e->ctl)),
               Cell(name_of(e->ctl)),
               Cell(simulated),
               Cell(hz ? std::to_string(*hz) : std::string()),
               Cell(printed("%.1f", speed)),
               Cell(t)};
    // Tells two blanks apart when sorting: 0 if the tap runs but has no entry for this thing, −1
    // if there is no tap.
    r.key = {{4, hz ? double(*hz) : (tap ? 0.0 : -1.0)}, {5, speed}};
    r.id = "e" + std::to_string(id);
    out.push_back(std::move(r));
  }
  // Unanchored DataModel parts need the inspection model, which this build does not have.
  return out;
}

std::vector<ConsoleRow> ConsoleRows::assets(const std::vector<ClientLogLine>& lines) {
  // Failed downloads, the last reason of each name. What the asset cache holds or loads is not
  // reachable from here in this build.
  std::vector<std::string> order;
  std::map<std::string, std::string> reason;
  for (const ClientLogLine& l : lines) {
    if (!l.text.starts_with("DOWNLOAD ")) continue;
    const std::string rest = l.text.substr(9);
    // Splits at the first ": ". From "DOWNLOAD a/b/c.png: timeout, again in 5 s" the name is
    // "a/b/c.png" and the reason "timeout, again in 5 s". Without a separator the whole rest is
    // the name and the reason stays empty.
    const auto cut = rest.find(": ");
    std::string name = rest.substr(0, cut);
    std::string why = cut == std::string::npos ? "" : rest.substr(cut + 2);
    // The order is that of first failures, while a later line for the same name overwrites the
    // reason, so each name gets one row.
    if (!reason.contains(name)) order.push_back(name);
    reason[name] = std::move(why);
  }
  std::vector<ConsoleRow> out;
  for (const std::string& name : order) {
    const std::string& why = reason[name];
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
      const auto slash = name.find('/', from);
      // In the last round slash is npos; the length is then larger than what remains and substr
      // clips it. At least one part is always added, so parts.back() below is valid. "a/b/c.png"
      // shows "b" and "c.png".
      parts.push_back(name.substr(from, slash - from));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    const bool again = why.find(", again in") != std::string::npos;
    ConsoleRow r;
    r.cells = {Cell(again ? "again" : "failed", again ? WARN : BAD), Cell(parts.size() > 1 ? parts[1] : ""),
               Cell(parts.back()), "", Cell(why)};
    r.key = {{3, 0}};
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ConsoleRow> ConsoleRows::missing(const std::vector<ClientLogLine>& lines, double offset) {
  // Static, so the pattern is compiled once. "missing: Part.Foo x3" gives the member "Part.Foo"
  // and the count 3; without the "x3" the second group stays unmatched and the member counts once.
  static const std::regex PATTERN(R"(missing: ([\w.:]+)(?: x(\d+))?)");
  struct Seen {
    double times = 0;
    std::string from;
    double first = 0;
  };
  std::vector<std::string> order;
  std::map<std::string, Seen> members;
  for (const ClientLogLine& l : lines) {
    // A plain search first, so the much slower regex runs only on lines that can match. One line
    // may name several members, hence the iterator.
    if (l.text.find("missing: ") == std::string::npos) continue;
    for (auto it = std::sregex_iterator(l.text.begin(), l.text.end(), PATTERN); it != std::sregex_iterator();
         ++it) {
      const std::string member = (*it)[1].str();
      double count = 1;
      // strtod accepts any number of digits without throwing, and the cap holds absurd counts to
      // 1e12.
      if ((*it)[2].matched) count = std::min(std::strtod((*it)[2].str().c_str(), nullptr), 1e12);
      auto [m, fresh] = members.try_emplace(member);
      if (fresh) {
        order.push_back(member);
        m->second.from = l.from;
        m->second.first = l.time;
      }
      // The number in the text is multiplied by how often the line was logged: "x3" on a line with
      // count 2 adds 6. Source and time stay those of the first line that named the member.
      m->second.times += count * double(l.count);
    }
  }
  std::vector<ConsoleRow> out;
  for (const std::string& name : order) {
    const Seen& s = members[name];
    ConsoleRow r;
    r.cells = {Cell(name, WARN), Cell(printed("%.0f", s.times)), Cell(s.from), Cell(clock(s.first, offset))};
    r.key = {{1, s.times}};
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kiv
