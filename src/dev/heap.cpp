/*
 * Takes snapshots of script memory on the client or the server and shows what holds it and what
 * grew between two of them. A script heap, local or from the host's answer, passes through
 * `clean`, which gives it a fixed shape that `items` and `fill` can index without checks. `shot`
 * appends the record to the list of its side, and `fill` then rebuilds the rows, the table, the
 * note and the button strip from `shots`, `base`, `side`, `view` and `word`. Code that changes one
 * of these must call `fill` afterwards.
 */
#include "dev/heap.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <typeinfo>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/prof.h"
#include "dev/prof_funcs.h"
#include "dev/query.h"
#include "dev/script_profile.h"
#include "diag/report.h"
#include "main_node.h"
#include "native/kiv_vm.h"
#include "place/game_vm.h"
#include "platform/control.h"
#include "platform/json_in.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Reads a size or count from untrusted JSON: a missing, non-numeric, negative or non-finite value
// becomes 0, so later sums, divisions and sorts never meet a NaN.
double amount(const json& v) {
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  return std::isfinite(d) && d > 0 ? d : 0;
}

// A row may be shorter than the index asked for; the absent number counts as 0.
double amount_at(const json& row, std::size_t i) { return i < row.size() ? amount(row[i]) : 0; }

std::string clip_name(std::string text) { return ScriptProfile::clip(std::move(text), HeapPanel::MOST_NAME); }

// A list of [text, number...] rows with `numbers` numbers; false when it is not one.
bool rows_of(const json& record, const char* key, std::size_t numbers, json& out, std::string& why) {
  // An absent or null list is no error: `out` stays an empty list and the answer is true.
  out = json::array();
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return true;
  if (!it->is_array()) {
    why = std::string("the snapshot's ") + key + " is not a list";
    return false;
  }
  if (it->size() > HeapPanel::MOST_ROWS) {
    why = std::string("the snapshot has more than ") + std::to_string(HeapPanel::MOST_ROWS) + " " + key;
    return false;
  }
  for (const json& row : *it) {
    if (!row.is_array() || row.empty() || !row[0].is_string()) {
      why = std::string("a row of the snapshot's ") + key + " is not [name, numbers]";
      return false;
    }
    json r = json::array({clip_name(row[0].get<std::string>())});
    // Pads or cuts the row to exactly `numbers` numbers. With 2 asked for, ["f", 5] becomes ["f",
    // 5, 0] and ["f", 5, 6, 7] becomes ["f", 5, 6].
    for (std::size_t i = 1; i <= numbers; ++i) r.push_back(amount_at(row, i));
    out.push_back(std::move(r));
  }
  return true;
}

// A control names its own kind; any other node is named by its dynamic C++ type without the
// namespace. If demangling fails, the raw type name is used.
std::string engine_class(const Node& n) {
  if (const auto* c = dynamic_cast<const Control*>(&n)) return c->kind();
  int status = 0;
  char* plain = abi::__cxa_demangle(typeid(n).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && plain ? plain : typeid(n).name();
  // The demangler allocates its result with malloc, so it is freed here, after `out` has taken its
  // copy; freeing null does nothing.
  std::free(plain);
  if (out.rfind("kiv::", 0) == 0) out = out.substr(5);
  return out;
}

// Counts `n` itself and then its whole subtree by recursion. Both totals are added to, so the
// caller starts them at zero.
void count_nodes(const Node& n, std::map<std::string, double>& by_class, double& all) {
  all += 1;
  by_class[engine_class(n)] += 1;
  for (const auto& c : n.children()) count_nodes(*c, by_class, all);
}

HeapPanel::Item item(std::string key, double size, double count, json src = json()) {
  HeapPanel::Item i;
  i.key = std::move(key);
  i.size = size;
  i.count = count;
  i.src = std::move(src);
  return i;
}

// Zero would get a minus sign, so callers deal with a difference of 0 before they come here.
std::string signed_bytes(double d) {
  return (d > 0 ? "+" : "-") + DevType::bytes(std::int64_t(std::fabs(d)));
}

}  // namespace

HeapPanel::HeapPanel() : Panel_() {
  set_name("Memory");
  dock = "right";
  wide_ = WIDE;
}

// Milliseconds; a `clock` that has been set replaces the program's own time.
double HeapPanel::now() const { return clock ? clock() : Main::ms(); }

void HeapPanel::start() {
  title = "Memory";
  ScriptProf::strip(
      *this, bar_, search_, [this](std::string id) { press(id); },
      [this](std::string text) {
        // Kept in lower case, because `fill` lowers each key before it searches for the word.
        word = Query::lower(text);
        fill();
      });
  // The table starts without columns and pulls its cells from `rows` by index; the range check
  // answers an index outside the present rows with no cells. `show_view` at the end sets the
  // columns and fills it.
  table_ = box->add<Table>(std::vector<Table::Col>{}, [this](int i) -> std::vector<Table::Cell> {
    if (i < 0 || i >= int(rows.size())) return {};
    return rows[std::size_t(i)].cells;
  });
  table_->expand_h = true;
  table_->expand_v = true;
  table_->sorted.connect([this](int) { fill(); }, lifetime());
  show_view(view);
}

// Rebuilds a snapshot from known fields only. Success is told by an empty `why`; on failure the
// result is null and `why` holds the reason. One malformed row refuses the whole snapshot, while
// missing numbers just become 0.
json HeapPanel::clean(const json& record, std::string& why) {
  why.clear();
  if (!record.is_object()) {
    why = "the snapshot is not an object";
    return nullptr;
  }
  json out = json::object();
  out["bytes"] = amount(record.value("bytes", json()));
  out["objects"] = amount(record.value("objects", json()));
  json owners = json::array();
  if (const auto it = record.find("owners"); it != record.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > MOST_ROWS) {
      why = it->is_array() ? "the snapshot has more than " + std::to_string(MOST_ROWS) + " owners"
                           : "the snapshot's owners is not a list";
      return nullptr;
    }
    for (const json& row : *it) {
      if (!row.is_array() || row.size() < 4 || !row[0].is_string() ||
          !(row[1].is_string() || row[1].is_null())) {
        why = "an owner row of the snapshot is not [kind, name, bytes, objects, ...]";
        return nullptr;
      }
      const std::string kind = row[0].get<std::string>();
      // An owner of an unknown kind is skipped rather than refused.
      if (kind != "script" && kind != "instance" && kind != "engine" && kind != "rest") continue;
      // Nine entries in every row, which `items` and `fill` rely on when they read positions 4, 5,
      // 6 and 8 unchecked. Position 7 is a constant 0 that keeps the instance count at position 8.
      owners.push_back({kind, row[1].is_string() ? clip_name(row[1].get<std::string>()) : "",
                        amount_at(row, 2), amount_at(row, 3), amount_at(row, 4), amount_at(row, 5),
                        amount_at(row, 6), 0, amount_at(row, 8)});
    }
  }
  out["owners"] = std::move(owners);
  // These four keys exist in every cleaned record, as empty lists if nothing was sent.
  for (const char* key : {"types", "functions", "categories", "program"}) {
    json list;
    if (!rows_of(record, key, 2, list, why)) return nullptr;
    out[key] = std::move(list);
  }
  // Unlike the lists above, "process" and "js" are left out when absent, and `items` tests for
  // them.
  if (const auto p = record.find("process"); p != record.end() && p->is_object())
    out["process"] = {{"rss", amount(p->value("rss", json()))},
                      {"external", amount(p->value("external", json()))},
                      {"buffers", amount(p->value("buffers", json()))}};
  if (const auto js = record.find("js"); js != record.end() && js->is_object()) {
    json types;
    if (!rows_of(*js, "types", 1, types, why)) return nullptr;
    out["js"] = {{"bytes", amount(js->value("bytes", json()))},
                 {"objects", amount(js->value("objects", json()))},
                 {"types", std::move(types)}};
  }
  // Copied only if it is a number; without it `shot` puts in its own measured time.
  if (const auto t = record.find("took"); t != record.end() && t->is_number()) out["took"] = amount(*t);
  return out;
}

// Builds the client's record. Without a running script VM in "core" mode the empty shape below is
// kept, so the program's rows can still be shown.
json HeapPanel::local(Main* main, std::string& why) {
  why.clear();
  json record = {{"bytes", 0},
                 {"objects", 0},
                 {"owners", json::array()},
                 {"types", json::array()},
                 {"functions", json::array()},
                 {"categories", json::array()}};
  GameVm* host = main ? main->vm : nullptr;
  if (host && host->mode == "core" && host->vm) {
    const json said = host->run("heap");
    std::optional<json> parsed;
    if (said.is_string()) parsed = json_in::parse(said.get<std::string>());
    // The VM's own error text is preferred as the reason; the general sentence serves when it has
    // none.
    if (!parsed || !parsed->is_object()) {
      why = host->vm ? host->vm->mistake() : std::string();
      if (why.empty()) why = "the script VM's heap could not be read";
      return nullptr;
    }
    record = clean(*parsed, why);
    if (!why.empty()) return nullptr;
  }
  // The program's own rows: what the engine holds, then what the replicated tree holds. The
  // renderer does not report its memory, so those rows stay at 0.
  std::map<std::string, double> classes;
  double nodes = 0;
  if (main && main->tree() && main->tree()->root()) count_nodes(*main->tree()->root(), classes, nodes);
  // The memory reading is multiplied by 1048576 to go from mebibytes to bytes: 200 becomes
  // 209715200. Leading blanks in a name indent it below the row it belongs to.
  json program =
      json::array({json::array({"Program, without the scripts", double(Report::memory()) * 1048576.0, nodes}),
                   json::array({"  Nodes", 0, nodes}), json::array({"  Resources", 0, 0}),
                   json::array({"Graphics card", 0, 0}), json::array({"  Textures", 0, 0}),
                   json::array({"  Meshes and buffers", 0, 0})});
  for (const auto& [cls, n] : classes) program.push_back(json::array({"Engine: " + cls, 0, n}));
  if (main && main->dm) {
    std::map<std::string, double> instances;
    for (const auto& [id, n] : main->dm->all)
      if (n) instances[n->cls] += 1;
    for (const auto& [cls, n] : instances)
      program.push_back(json::array({"Drawn from the tree: " + cls, 0, n}));
  }
  // Set after `clean`, so these rows replace any "program" list that came with the script heap.
  record["program"] = std::move(program);
  return record;
}

// Turns one record into the keyed rows of view `v`. `fill` matches rows of two snapshots by key,
// so a key has to be built the same way for both.
std::vector<HeapPanel::Item> HeapPanel::items(const json& record, std::string_view v) {
  std::vector<Item> out;
  auto list = [&](const char* key) -> const json& {
    // Static, so that the reference returned for a missing list stays valid after the lambda ends.
    static const json none = json::array();
    const auto it = record.find(key);
    return it != record.end() && it->is_array() ? *it : none;
  };
  if (v == "script" || v == "engine" || v == "instance") {
    for (const json& row : list("owners")) {
      const std::string kind = row[0];
      const bool take = v == "script"   ? kind == "script"
                        : v == "engine" ? (kind == "engine" || kind == "rest")
                                        : kind == "instance";
      if (!take) continue;
      std::string key = row[1];
      if (key.empty() && v != "instance") key = "(nobody's)";
      // Instances are counted by position 8, scripts and engine owners by their objects at
      // position 3. The whole row goes along as `src` for the extra columns.
      out.push_back(item(key, amount(row[2]), v == "instance" ? amount(row[8]) : amount(row[3]), row));
    }
  } else if (v == "functions") {
    // Function rows hold the count before the size, the reverse of the type rows below.
    for (const json& row : list("functions"))
      out.push_back(item(row[0], amount(row[2]), amount(row[1]), row));
  } else if (v == "types") {
    for (const json& row : list("types")) out.push_back(item(row[0], amount(row[1]), amount(row[2]), row));
    for (const json& row : list("categories")) {
      const std::string key = "debug.setmemorycategory: " + row[0].get<std::string>();
      // Drops the category named "default"; the 9 is the length of ": default".
      if (key.size() >= 9 && key.compare(key.size() - 9, 9, ": default") == 0) continue;
      out.push_back(item(key, amount(row[1]), amount(row[2]), row));
    }
  } else if (v == "program") {
    // `clean` puts in an empty "program" list when none was sent, so presence alone proves
    // nothing. If it is empty, the rows are made from the process and heap figures instead.
    if (record.contains("program") && !list("program").empty()) {
      for (const json& row : list("program"))
        out.push_back(item(row[0], amount(row[1]), amount(row[2]), row));
    } else if (record.contains("process") || record.contains("js")) {
      const json p = record.value("process", json::object());
      const json js = record.value("js", json::object());
      out.push_back(item("Process", amount(p.value("rss", json())), 0));
      out.push_back(item("  Server scripts: outside their heap", amount(p.value("external", json())), 0));
      out.push_back(item("  buffers", amount(p.value("buffers", json())), 0));
      out.push_back(item("  Server scripts: heap", amount(js.value("bytes", json())),
                         amount(js.value("objects", json()))));
      for (const json& t : js.value("types", json::array()))
        if (t.is_array() && t.size() >= 2 && t[0].is_string())
          out.push_back(item("  Server scripts: " + t[0].get<std::string>(), 0, amount(t[1])));
    }
  }
  return out;
}

// No change gives a blank cell. Growth is shown in the bad colour and shrinkage in the good one:
// from 1500 to 900 bytes is -600, in the good colour.
Table::Cell HeapPanel::grew(double d, bool as_bytes) {
  if (d == 0) return Table::Cell();
  const std::string text =
      as_bytes ? signed_bytes(d) : (d > 0 ? "+" : "-") + std::to_string(std::llround(std::fabs(d)));
  return Table::Cell(text, d > 0 ? BAD : GOOD);
}

// The order of the columns here must match the order of `cells` and `keys` built in `fill`, and
// `sort` is an index into that same order.
void HeapPanel::columns() {
  if (!table_) return;
  using C = Table::Col;
  if (view == "script" || view == "engine") {
    table_->cols = {C{"Script", 0, false, true}, C{"Size", 11, true}, C{"Grew", 11, true},
                    C{"Objects", 9, true},       C{"Grew", 9, true},  C{"Tables", 10, true},
                    C{"Functions", 10, true},    C{"Texts", 10, true}};
    table_->sort = 1;
  } else if (view == "instance") {
    table_->cols = {C{"Class", 0},       C{"How many", 10, true}, C{"Grew", 9, true},
                    C{"Size", 11, true}, C{"Grew", 11, true},     C{"Each", 9, true}};
    table_->sort = 3;
  } else if (view == "functions") {
    table_->cols = {C{"Function", 24}, C{"Script", 0, false, true}, C{"Closures", 10, true},
                    C{"Grew", 9, true}, C{"Size", 11, true}};
    table_->sort = 2;
  } else {
    table_->cols = {C{"What", 0}, C{"Size", 11, true}, C{"Grew", 11, true}, C{"Objects", 10, true},
                    C{"Grew", 10, true}};
    table_->sort = 1;
  }
  // A new view starts with the largest on top, scrolled to the start and with nothing selected, as
  // the old positions belong to other rows.
  table_->down = true;
  table_->top = 0;
  table_->sel = -1;
}

// An unknown id changes nothing. The columns are set before the rows, because `fill` sorts by the
// table's current column.
void HeapPanel::show_view(std::string_view v) {
  bool known = false;
  for (const View& w : VIEWS) known = known || v == w.id;
  if (!known) return;
  view = std::string(v);
  columns();
  fill();
}

// Works before the table or the strip exists, as both are tested before use.
void HeapPanel::fill() {
  rows.clear();
  const std::vector<json>& list = shots[side];
  if (!list.empty()) {
    const json& newest = list.back();
    std::map<std::string, std::pair<double, double>> before;
    if (list.size() > 1) {
      // The upper bound is the last snapshot but one, so the newest is never compared with itself.
      // With 3 snapshots the base can be 0 or 1.
      const int b = std::clamp(base[side], 0, int(list.size()) - 2);
      for (const Item& i : items(list[std::size_t(b)], view)) before[i.key] = {i.size, i.count};
    }
    // Only what the newest snapshot holds gets a row; an item that has vanished since the base is
    // not listed.
    for (const Item& i : items(newest, view)) {
      if (!word.empty() && Query::lower(i.key).find(word) == std::string::npos) continue;
      double ds = 0, dc = 0;
      if (list.size() > 1) {
        const auto it = before.find(i.key);
        // A key that the base lacks counts as having grown from 0, so a new item of 300 bytes
        // shows +300.
        ds = i.size - (it != before.end() ? it->second.first : 0);
        dc = i.count - (it != before.end() ? it->second.second : 0);
      }
      const auto b = [](double v) { return Table::Cell(DevType::bytes(std::int64_t(v))); };
      Shown s;
      if (view == "script" || view == "engine") {
        s.cells = {Table::Cell(i.key, BLUE), b(i.size),
                   grew(ds, true),           std::to_string(std::llround(i.count)),
                   grew(dc, false),          b(amount(i.src[4])),
                   b(amount(i.src[5])),      b(amount(i.src[6]))};
        // One sort key per column; text columns hold a 0 that only keeps the positions aligned.
        s.keys = {0, i.size, ds, i.count, dc, amount(i.src[4]), amount(i.src[5]), amount(i.src[6])};
      } else if (view == "instance") {
        // At least 1 as divisor avoids a division by zero: 4096 bytes in 4 instances give 1024
        // each, and with a count of 0 the whole size is shown.
        const double each = i.size / std::max(i.count, 1.0);
        s.cells = {
            i.key.find("(destroyed)") != std::string::npos ? Table::Cell(i.key, BAD) : Table::Cell(i.key),
            std::to_string(std::llround(i.count)),
            grew(dc, false),
            b(i.size),
            grew(ds, true),
            b(each)};
        s.keys = {0, i.count, dc, i.size, ds, each};
      } else if (view == "functions") {
        // The key is split at its first blank: "update =Main" gives the function "update" and the
        // script "Main", its leading "=" removed. A key without a blank is all function name.
        const auto blank = i.key.find(' ');
        std::string name = i.key.substr(0, blank),
                    script = blank == std::string::npos ? "" : i.key.substr(blank + 1);
        if (!script.empty() && script[0] == '=') script.erase(0, 1);
        s.cells = {name, Table::Cell(script, BLUE), std::to_string(std::llround(i.count)), grew(dc, false),
                   b(i.size)};
        s.keys = {0, 0, i.count, dc, i.size};
      } else {
        s.cells = {i.key, i.size ? b(i.size) : Table::Cell(), grew(ds, true),
                   i.count ? Table::Cell(std::to_string(std::llround(i.count))) : Table::Cell(),
                   grew(dc, false)};
        s.keys = {0, i.size, ds, i.count, dc};
      }
      rows.push_back(std::move(s));
    }
  }
  const int col = table_ ? table_->sort : 1;
  const bool down = table_ ? table_->down : true;
  // In its default sorting the program view keeps the order of `items`; sorting by size would tear
  // the indented rows from the row above them.
  const bool own_order = view == "program" && col == 1 && down;
  if (!own_order && col >= 0 && table_ && std::size_t(col) < table_->cols.size()) {
    const bool text = !table_->cols[std::size_t(col)].right;
    // Equal rows keep their order from `items`. Descending order swaps the operands instead of
    // negating the result, so equal values never compare as less, which the sort requires.
    std::stable_sort(rows.begin(), rows.end(), [&](const Shown& a, const Shown& b) {
      if (text) {
        const std::string& x = a.cells[std::size_t(col)].text;
        const std::string& y = b.cells[std::size_t(col)].text;
        return down ? y < x : x < y;
      }
      return down ? b.keys[std::size_t(col)] < a.keys[std::size_t(col)]
                  : a.keys[std::size_t(col)] < b.keys[std::size_t(col)];
    });
  }
  if (table_) {
    table_->empty =
        !bad.empty()
            ? bad
            : ScriptProfile::text(
                  "Snapshot says whose the memory of the scripts on the %s is; a second one what grew",
                  side.c_str());
    table_->set_count(int(rows.size()));
  }
  set_note(note_text());
  bar();
}

// Uses `find` on the maps because a const method cannot use their inserting `[]`. "bytes" and
// "objects" are read directly, as every stored record has them.
std::string HeapPanel::note_text() const {
  const auto it = shots.find(side);
  if (it == shots.end() || it->second.empty()) return "";
  const std::vector<json>& list = it->second;
  const json& newest = list.back();
  std::string compared;
  if (list.size() > 1) {
    const auto bit = base.find(side);
    const int b = std::clamp(bit != base.end() ? bit->second : 0, 0, int(list.size()) - 2);
    const json& old = list[std::size_t(b)];
    const double d = amount(newest["bytes"]) - amount(old["bytes"]);
    // Snapshots are numbered from 1 among those still kept, so the numbers shift when the oldest
    // is dropped. The "at" stamps are in seconds.
    compared = ScriptProfile::text(", %s since no. %d, %d s", d == 0 ? "nothing" : signed_bytes(d).c_str(),
                                   b + 1, int(std::llround(newest.value("at", 0.0) - old.value("at", 0.0))));
  }
  return ScriptProfile::text("%s: scripts %s in %s objects%s, snapshot %d of %d took %d ms", side.c_str(),
                             DevType::bytes(std::int64_t(amount(newest["bytes"]))).c_str(),
                             DevType::thousands(std::int64_t(amount(newest["objects"]))).c_str(),
                             compared.c_str(), int(list.size()), int(list.size()),
                             int(std::llround(amount(newest.value("took", json())))));
}

// Rebuilt whole after each fill so that the marked buttons follow the state. The ids given here
// are the ones `press` receives.
void HeapPanel::bar() {
  if (!bar_) return;
  const std::vector<json>& list = shots[side];
  std::vector<Bar::Item> items{
      {"client", "Client", side == "client"}, {"server", "Server", side == "server"}, {"shot", "Snapshot"}};
  if (list.size() > 1)
    items.push_back({"compare", ScriptProfile::text("Compared with no. %d", base[side] + 1)});
  for (const View& v : VIEWS) items.push_back({v.id, v.label, view == v.id});
  if (!list.empty()) items.push_back({"export", "Export JSON"});
  bar_->fill(std::move(items));
}

void HeapPanel::press(std::string_view id) {
  if (id == "client" || id == "server") {
    side = std::string(id);
    bad.clear();
    fill();
  } else if (id == "shot") {
    // The lambda captures nothing: the panel and the side are arguments, which live in the
    // coroutine's frame, whereas captures would die with the temporary lambda at its first
    // suspension.
    spawn([](HeapPanel* p, std::string s) -> Task<void> { co_await p->shot(std::move(s)); }(this, side),
          this);
  } else if (id == "compare") {
    const int n = int(shots[side].size());
    // Steps through all snapshots but the newest and then starts over: with n = 4 the base goes 0,
    // 1, 2, 0. The test for n > 1 also prevents a modulo by zero.
    if (n > 1) base[side] = (base[side] + 1) % (n - 1);
    fill();
  } else if (id == "export") {
    save();
  } else {
    show_view(id);
  }
}

// Takes one snapshot of side `s`, one at a time: a call while another runs answers false. `s` is a
// copy, so the result joins the list it was asked for even if `side` changes during the wait.
Task<bool> HeapPanel::shot(std::string s) {
  if (busy) co_return false;
  busy = true;
  const double began = now();
  std::string why;
  json record;
  if (s == "server") {
    if (!dev) {
      why = "no answer";
    } else {
      DevHost* host = dev;
      json request = json::object();
      request["do"] = "prof";
      request["what"] = "heap";
      const json reply = co_await host->ask(std::move(request));
      if (!reply.value("ok", false)) {
        const auto w = reply.find("why");
        why = w != reply.end() && w->is_string() ? w->get<std::string>() : "no answer";
      } else {
        record = clean(reply.contains("r") ? reply["r"] : json(), why);
      }
    }
  } else {
    record = local(dev ? dev->main : nullptr, why);
  }
  // Cleared before the result is judged, so a failed snapshot does not block the next one.
  busy = false;
  if (!why.empty()) {
    bad = why;
    fill();
    co_return false;
  }
  bad.clear();
  // Wall-clock seconds for the age shown in the note; the duration below uses `now()` instead, in
  // milliseconds.
  record["at"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!record.contains("took")) record["took"] = now() - began;
  std::vector<json>& list = shots[s];
  list.push_back(std::move(record));
  if (list.size() > KEEP) {
    list.erase(list.begin());
    // Everything moved down by one, so the base does too and still means the same snapshot: 3
    // becomes 2. If the base itself was dropped, it stays at 0, now the oldest one kept.
    base[s] = std::max(base[s] - 1, 0);
  }
  if (list.size() == 2) base[s] = 0;
  fill();
  co_return true;
}

// The shown rows as plain text, at most `n`, after filter and sorting, with the cells of a row
// joined by two blanks.
json HeapPanel::summary(int n) const {
  json out = json::array();
  for (std::size_t i = 0; i < rows.size() && int(i) < n; ++i) {
    std::string line;
    for (std::size_t k = 0; k < rows[i].cells.size(); ++k) line += (k ? "  " : "") + rows[i].cells[k].text;
    out.push_back(line);
  }
  return {{"about", note_text()}, {"why", bad}, {"rows", out}};
}

// Writes only the newest snapshot of the shown side and answers its path, or an empty string if
// there is none or the file fails.
std::string HeapPanel::save() {
  const auto it = shots.find(side);
  if (it == shots.end() || it->second.empty()) return "";
  const std::filesystem::path path = Prof::file("memory-" + side, "json");
  std::ofstream out(path, std::ios::binary);
  if (!out) return "";
  // Names may hold bytes that are not valid UTF-8; the replace handler substitutes them where the
  // default would throw.
  out << it->second.back().dump(-1, ' ', false, json::error_handler_t::replace);
  // Closed before the second test, because buffered data is written out here and a failed write
  // may only show now.
  out.close();
  if (!out) return "";
  if (dev) dev->say("Saved: " + path.string());
  return path.string();
}

}  // namespace kiv
