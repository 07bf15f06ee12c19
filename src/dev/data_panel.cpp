/*
 * Drives a panel with a store list, a key list and a tabbed sheet, under a query line. Picking a
 * store loads its keys, and picking a key loads its value and differences. The loaders are
 * coroutines that ask the host through data(), which also follows long jobs until they end, run
 * out of time or are stopped. Replies are kept in fields such as store_rows, details, hits and
 * log_lines; refill() turns those of the current tab into rows, and the table callbacks read them
 * by index. The choice may change while a reply is on its way, so loaders compare the store, key
 * or run number after waiting.
 */
#include "dev/data_panel.h"

#include <algorithm>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/hold.h"
#include "dev/store_text.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/scene_tree.h"

namespace kiv {

using nlohmann::json;
using T = StoreText;

namespace {

// Has the same three fields as a host reply, so a caller can handle a local failure and a refused
// request with the same code. "r" is an empty object, which lets r_of() work on it too.
json failure(std::string why) { return {{"ok", false}, {"why", std::move(why)}, {"r", json::object()}}; }

// Returns a reference into reply, or to the static empty object when "r" is missing or is not an
// object. The reply must therefore outlive the result: keep it in a local variable, and never pass
// a temporary.
const json& r_of(const json& reply) {
  static const json none = json::object();
  auto it = reply.find("r");
  return it != reply.end() && it->is_object() ? *it : none;
}

// Copies the object entries of an array and drops the others, so callers can look up fields
// without checking each entry's type. A missing key, or one that holds no array, gives an empty
// list.
std::vector<json> list_of(const json& r, const char* key) {
  std::vector<json> out;
  auto it = r.find(key);
  if (it == r.end() || !it->is_array()) return out;
  for (const json& e : *it)
    if (e.is_object()) out.push_back(e);
  return out;
}

// An empty scope and "global" both give no text, so only a scope that tells stores apart is shown:
// "global" adds nothing, "eu" adds " / eu".
std::string scope_text(const json& o) {
  const std::string s = T::str(o, "scope");
  return s.empty() || s == "global" ? "" : " / " + s;
}

// Removes one space of the first pair and searches again from the start, so longer runs shrink
// too: three spaces become two, then one. It ends because each pass shortens the text.
std::string single_spaces(std::string s) {
  for (auto at = s.find("  "); at != std::string::npos; at = s.find("  ")) s.erase(at, 1);
  return s;
}

struct TabDef {
  const char* id;
  const char* label;
};
// The order here is the order of the buttons. The ids are compared as plain text in show_tab(),
// set_columns(), refill() and layout(), so a new tab needs a branch in those as well; in refill()
// and set_columns() an id without its own branch is treated as the log.
constexpr TabDef TABS[] = {{"value", "Value"}, {"diff", "Differences"}, {"query", "Query"}, {"changes", "Changes"},
                           {"log", "Log"}};

}  // namespace

DataPanel::DataPanel() : Panel_() {
  set_name("Data");
  dock = "below";
  tall = TALL;
  wide_ = WIDE;
}

// The layout comes first, because show_tab() fills the bar, sheet and search field that
// build_layout() creates and skips those that are still null.
void DataPanel::start() {
  title = "Data";
  build_layout();
  show_tab(tab);
}

// Creates the controls once and connects them. The tables hold no data of their own: each gets a
// callback that reads this panel's vectors by row index, so after a vector changes, set_count()
// has to be called with the new size.
void DataPanel::build_layout() {
  query_line = box->add<Field>(QUERY_HINT);
  query_line->expand_h = true;
  query_line->submitted.connect([this](std::string text) { query(text); }, lifetime());

  auto* cols = box->add<BoxContainer>(false, "Columns");
  cols->expand_h = cols->expand_v = true;
  cols->constant_overrides["separation"] = 4;
  // Makes the two narrow columns alike. Their width is not set here but in layout(), which follows
  // the panel's size.
  auto column = [&](const char* name) {
    auto* c = cols->add<BoxContainer>(true, name);
    c->expand_v = true;
    c->constant_overrides["separation"] = 2;
    return c;
  };
  auto* sc = column("Stores");
  stores_col = sc;
  stores_find = sc->add<Field>("stores that begin with");
  stores_find->expand_h = true;
  stores_table = sc->add<Table>(std::vector<Table::Col>{{"Store", 0}, {"Seen", 4}, {"Chg", 3}},
                                [this](int i) -> std::vector<Table::Cell> {
                                  if (i < 0) return {};
                                  // fill_stores() counts one row more than store_rows holds when a
                                  // further page exists. That extra index lands here and becomes
                                  // the line that pick_store() answers by loading the next page.
                                  if (std::size_t(i) >= store_rows.size()) return {Table::Cell(MORE, DIM), {}, {}};
                                  const json& s = store_rows[std::size_t(i)];
                                  const bool ordered = T::str(s, "kind") == "o";
                                  // The colour tells three cases apart, the first that fits
                                  // winning: an ordered store is PINK whether used or not, then a
                                  // used store is TEXT, and the rest are DIM.
                                  Table::Cell name((ordered ? "↕ " : "") + T::str(s, "store") + scope_text(s),
                                                   ordered ? PINK : T::yes(s, "used") ? TEXT : DIM);
                                  // A zero or missing number gives an empty cell instead of "0",
                                  // which keeps the column quiet for untouched stores.
                                  auto count = [&](const char* k, Color c) {
                                    const auto n = std::int64_t(T::number(s, k));
                                    return n == 0 ? Table::Cell() : Table::Cell(thousands(n), c);
                                  };
                                  return {name, count("seen", DIM), count("changed", WARN)};
                                });
  stores_table->expand_v = stores_table->expand_h = true;
  // Focus moves before the pick, so the keyboard already belongs to this list when the pick starts
  // loading.
  stores_table->picked.connect([this](int i, float, UiEvent) { focus_side(0); pick_store(i); }, lifetime());

  auto* kc = column("Keys");
  keys_col = kc;
  keys_find = kc->add<Field>("keys that begin with");
  keys_find->expand_h = true;
  // The columns start empty because their third title depends on the kind of the chosen store;
  // set_key_columns() fills them in below and again on each change of store.
  keys_table = kc->add<Table>(std::vector<Table::Col>{}, [this](int i) -> std::vector<Table::Cell> {
    if (i < 0) return {};
    if (std::size_t(i) >= key_rows.size()) return {{}, Table::Cell(MORE, DIM), {}};
    const json& k = key_rows[std::size_t(i)];
    const std::string state = T::str(k, "state");
    const Color c = T::colour(state);
    // For an ordered store the third column shows the value itself, if the row carries one.
    // Otherwise it shows the size, and stays blank when the size is 0 or unknown.
    Table::Cell third;
    if (T::str(k, "kind") == "o" && k.contains("value"))
      third = Table::Cell(T::shown(T::short_text(k["value"])), DIM);
    else if (const auto n = std::int64_t(T::number(k, "size")); n != 0)
      third = Table::Cell(bytes(n), DIM);
    return {Table::Cell(T::mark(state), c), Table::Cell(T::str(k, "key") + (T::yes(k, "held") ? "  ⚿" : ""), c), third};
  });
  keys_table->expand_v = keys_table->expand_h = true;
  keys_table->picked.connect([this](int i, float, UiEvent) { focus_side(1); pick_key(i); }, lifetime());
  set_key_columns();

  auto* rest = cols->add<BoxContainer>(true, "Sheet");
  rest->expand_h = rest->expand_v = true;
  rest->stretch = 3;
  rest->constant_overrides["separation"] = 2;
  auto* strip = rest->add<BoxContainer>(false, "Tabs");
  strip->expand_h = true;
  tabs = strip->add<Bar>();
  tabs->expand_h = true;
  tabs->stretch = 2;
  tabs->pressed.connect([this](std::string id) { show_tab(id); }, lifetime());
  sheet_find = strip->add<Field>("search in the value");
  sheet_find->expand_h = true;
  // This search filters data that is already loaded, so it refills at once, unlike the store and
  // key searches, which send a request and wait for a pause in typing.
  sheet_find->changed.connect([this](std::string) { refill(); }, lifetime());
  actions = rest->add<Bar>();
  actions->expand_h = true;
  actions->pressed.connect([this](std::string id) { press(id); }, lifetime());
  info_table = rest->add<Table>(std::vector<Table::Col>{{"", 0}}, [this](int i) -> std::vector<Table::Cell> {
    // Rows can be asked for by an index that info or rows no longer has, because both are emptied
    // before the new count is set. The range check turns that into an empty row.
    if (i < 0 || std::size_t(i) >= info.size()) return {};
    return {info[std::size_t(i)]};
  });
  info_table->head = false;
  info_table->expand_h = true;
  sheet = rest->add<Table>(std::vector<Table::Col>{}, [this](int i) -> std::vector<Table::Cell> {
    if (i < 0 || std::size_t(i) >= rows.size()) return {};
    return rows[std::size_t(i)].cells;
  });
  sheet->expand_h = sheet->expand_v = true;
  sheet->picked.connect([this](int i, float, UiEvent e) { sheet_clicked(i, e); }, lifetime());
  // The editor is a child of the sheet and stays hidden until an edit starts. There is one for all
  // rows, so changing tabs or closing the panel has to end the edit and hide it.
  editor = sheet->add<Field>("");
  editor->set_visible(false);
  editor->submitted.connect([this](std::string text) { commit(text); }, lifetime());
  editor->left_.connect(
      [this] {
        // Losing the focus drops the edit; Enter has already ended it.
        edit.reset();
        if (editor) editor->set_visible(false);
      },
      lifetime());

  // Searches wait for typing to pause; Enter and Up/Down hand over to their lists.
  stores_find->changed.connect([this](std::string) { later_search(0); }, lifetime());
  keys_find->changed.connect([this](std::string) { later_search(1); }, lifetime());
  // The order matches list() and search_of(): 0 is stores, 1 is keys, 2 is the sheet. The same
  // number goes to focus_side(), so the three places must agree.
  Field* finds[3] = {stores_find, keys_find, sheet_find};
  for (int n = 0; n < 3; ++n) {
    finds[n]->submitted.connect([this, n](std::string) { focus_side(n); }, lifetime());
    finds[n]->up_down.connect(
        [this, n](int d) {
          // The side has to change first, because move() takes only a distance and not the list it
          // is meant for.
          focus_side(n);
          move(d);
        },
        lifetime());
  }

  hold = box->add<Hold>();
  hold->key = [this](const UiEvent& e) { return pressed(e); };
  // Gives the rectangle of the active list measured from the corner of hold, hence the subtraction
  // of the two global positions: a list at x 300 with hold at x 20 gives 280. With no list the
  // rectangle is empty.
  hold->frame = [this]() -> Rect2 {
    const Table* t = list(side);
    if (!t || !hold) return {};
    return {t->global_rect().position() - hold->global_rect().position(), t->size()};
  };
}

// Sets the minimum sizes before Panel_::layout() so that the base layout can use them, and places
// hold and an open editor after it, when box and the sheet have their new sizes.
void DataPanel::layout() {
  const float w = size().x;
  // Takes a share of the width within fixed limits. At a width of 1000 the stores get 190 and the
  // keys 240; at 400 the shares of 76 and 96 are raised to 90 and 110; at 2000 they are cut to 250
  // and 330.
  if (stores_col) stores_col->custom_min_size.x = std::clamp(w * 0.19f, 90.f, 250.f);
  if (keys_col) keys_col->custom_min_size.x = std::clamp(w * 0.24f, 110.f, 330.f);
  if (info_table) {
    // The log and changes tabs are not about one key, so the info lines are hidden there even
    // though info may still hold those of the last key.
    const bool shown = tab == "value" || tab == "diff" || tab == "query";
    info_table->set_visible(shown && !info.empty());
    info_table->set_count(int(info.size()));
    // Room for one to six lines: 0 lines count as 1, and 9 lines as 6.
    info_table->custom_min_size.y = ROW * float(std::min<std::size_t>(std::max<std::size_t>(info.size(), 1), 6));
  }
  Panel_::layout();
  if (hold && box) hold->set_rect({{0, 0}, box->size()});
  if (editor && editor->visible()) show_editor();
}

void DataPanel::opened() {
  countdown = 0;
  header();
  load_stores();
  focus_side(0);
}

// Ends what would otherwise go on while the panel is closed: the running query, an open edit and
// the keyboard focus. Focus is released only if one of this panel's own controls has it, so
// another control keeps its own.
void DataPanel::shut() {
  ++run;  // a running query stops at its next progress
  edit.reset();
  if (editor) editor->set_visible(false);
  if (hold && hold->has_focus()) hold->release_focus();
  if (Control* f = Control::focused(); f == query_line || f == stores_find || f == keys_find || f == sheet_find)
    f->release_focus();
}

// Counts down in the time passed in by the caller and asks for a new header each time HEADER_EVERY
// has gone by. The countdown restarts even when the game is not live, so that check is made once
// per period and not on each tick.
void DataPanel::tick(double dt) {
  countdown -= dt;
  if (countdown > 0) return;
  countdown = HEADER_EVERY;
  if (dev && dev->main && dev->main->live) header();
}

// A cursor may be a number or a text. Any number counts as a further page, 0 included; an empty
// text, null or another type means the list is complete.
bool DataPanel::has_more(const json& next) const {
  return next.is_number() || (next.is_string() && !next.get<std::string>().empty());
}

Table* DataPanel::list(int n) const { return n == 0 ? stores_table : n == 1 ? keys_table : sheet; }

// The sheet's search field is hidden on the diff and query tabs, and null is returned then, so
// callers have to check the result.
Field* DataPanel::search_of(int n) const {
  if (n == 0) return stores_find;
  if (n == 1) return keys_find;
  return sheet_find && sheet_find->visible() ? sheet_find : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The job loop

Task<json> DataPanel::data(json request, std::function<bool(const json&)> progress) {
  // Sends one request and gives back its final reply. A reply with "later" means the host is still
  // working: its id is then asked about again every JOB_WAIT until a reply comes without "later".
  // progress, if given, sees each partial reply and ends the job by returning false. Callers
  // always get a reply object, also after a stop.
  if (!dev) co_return failure("Developer access required");
  DevHost* host = dev;
  request["do"] = "data";
  // Counts requests under way for settled(). Each way out below this line has to pass the
  // decrement at the end, so leave the loop with break and not with co_return.
  ++pending_;
  json reply = co_await host->ask(request);
  // The limit starts after the first reply, so the time taken by that first request does not
  // count. job_limit is in seconds and Main::ms() in milliseconds: a limit of 20 ends the job
  // 20000 ms from here.
  const double until = Main::ms() + job_limit * 1000;
  while (T::ok(reply) && r_of(reply).contains("later")) {
    // A copy, because reply is overwritten further down while the id is still needed.
    const json id = r_of(reply)["later"];
    std::string stop;
    // progress is asked first, so its refusal is reported as "stopped" even if the time has run
    // out as well. The check of tree() also guards the wait below, which calls through it.
    if (progress && !progress(r_of(reply)))
      stop = "stopped";
    else if (Main::ms() > until || !tree())
      stop = OVERRAN;
    if (!stop.empty()) {
      // The host is told to drop the job, since otherwise it would not learn that nobody asks for
      // it any more. Its answer is not used; the caller gets the reason for the stop.
      json ask_stop{{"do", "data"}, {"what", "stop"}, {"id", id}};
      co_await host->ask(std::move(ask_stop));
      reply = failure(stop);
      break;
    }
    co_await tree()->wait(JOB_WAIT);
    json again{{"do", "data"}, {"what", "job"}, {"id", id}};
    reply = co_await host->ask(std::move(again));
  }
  --pending_;
  co_return reply;
}

Task<void> DataPanel::settled() {
  // Every request started so far has come back (each ends within the channel's wait).
  while (pending_ > 0 && tree()) co_await tree()->wait(0.05);
}

// ---------------------------------------------------------------------------------------------
// Header

void DataPanel::header() {
  // One header request at a time: a slow reply makes later ticks skip their turn instead of piling
  // up requests.
  if (header_asking_ || !dev) return;
  spawn(header_job(), this);
}

Task<void> DataPanel::header_job() {
  header_asking_ = true;
  json request{{"what", "state"}};
  const json reply = co_await data(std::move(request));
  // Cleared before the failure check, so a failed request does not keep later headers from being
  // asked for.
  header_asking_ = false;
  if (!T::ok(reply)) {
    set_note(T::why(reply));
    co_return;
  }
  const json& r = r_of(reply);
  auto n = [&](const char* k) { return std::to_string(std::int64_t(T::number(r, k))); };
  std::string note;
  if (T::yes(r, "cloud"))
    note = "Roblox: " + n("asked") + " asked, " + n("ms") + " ms each, " + n("cached") + " from the cache" +
           (T::number(r, "refused") > 0 ? ", " + n("refused") + " failed" : "");
  else
    note = "No key: everything is in memory";
  note += "     " + n("changed") + " changed here     reads and writes: " + n("memory") + " from memory, " + n("read") +
          " from Roblox";
  set_note(note);
  // The header also tells whether the log has grown. If its number differs from the one of the
  // last load, the open log tab fetches the new lines, which keeps it current without a timer of
  // its own.
  if (tab == "log" && std::int64_t(T::number(r, "log")) != since) load_log();
}

// ---------------------------------------------------------------------------------------------
// Stores and keys

void DataPanel::load_stores(bool more) { spawn(load_stores_job(more), this); }

// Loads the first page, or with more the page after the stored cursor. The text of the search
// field is read when the job runs, not when it was typed.
Task<void> DataPanel::load_stores_job(bool more) {
  if (stores_table) stores_table->empty = ASKING;
  json request{{"what", "stores"},
               {"prefix", T::trim(stores_find ? stores_find->text() : "")},
               {"cursor", more ? stores_next : json("")}};
  const json reply = co_await data(std::move(request));
  fill_stores(reply, more);
}

// A first page replaces the rows and a further page is added to them. A failure empties the list,
// also when a further page failed, so that its reason can show as the empty text.
void DataPanel::fill_stores(const json& reply, bool more) {
  if (!stores_table) return;
  if (!T::ok(reply)) {
    stores_table->empty = T::why(reply);
    store_rows.clear();
    stores_next = "";
    stores_table->set_count(0);
    return;
  }
  const json& r = r_of(reply);
  if (!more) store_rows.clear();
  for (json& row : list_of(r, "rows")) store_rows.push_back(std::move(row));
  stores_next = r.contains("next") ? r["next"] : json("");
  stores_table->empty = stores_find && !T::trim(stores_find->text()).empty() ? "no store begins like this"
                                                                               : "no script has opened one yet";
  // One extra row stands for "more": 50 stores and a cursor give a count of 51, and index 50 is
  // the one that loads the next page.
  stores_table->set_count(int(store_rows.size()) + (has_more(stores_next) ? 1 : 0));
  // The chosen store may have moved to another row, so it is looked up again by identity. If it is
  // not among the new rows, nothing is selected, but store itself stays chosen.
  if (!more) {
    stores_table->sel = -1;
    for (std::size_t i = 0; i < store_rows.size(); ++i)
      if (T::same_store(store_rows[i], store)) stores_table->sel = int(i);
  }
}

void DataPanel::pick_store(int i) {
  if (!stores_table || i < 0 || i >= stores_table->count()) return;
  stores_table->sel = i;
  stores_table->show_row(i);
  // The row past the data is the "more" line. It loads another page and leaves the chosen store as
  // it is.
  if (std::size_t(i) >= store_rows.size()) {
    load_stores(true);
    return;
  }
  store = store_rows[std::size_t(i)];
  // The prefix belonged to the store before. It has to be cleared ahead of load_keys(), which
  // would otherwise ask for the new store's keys with the old prefix.
  if (keys_find) keys_find->set_text("");
  if (keys_table) keys_table->sel = -1;
  set_key_columns();
  rebuild_actions();
  load_keys();
}

void DataPanel::set_key_columns() {
  if (!keys_table) return;
  // Left-aligned: the kit hides right-aligned columns first when a narrow list runs short of room.
  std::vector<Table::Col> cols{{"", 1}, {"Key", 0}, {"Size", 8}};
  if (store.is_object()) cols[2] = {T::str(store, "kind") == "o" ? "Value" : "Size", 10};
  keys_table->cols = cols;
}

void DataPanel::load_keys(bool more) {
  if (!store.is_object()) return;
  // Passes a copy of store, so that the job can tell later whether the choice has changed since.
  spawn(load_keys_job(more, store), this);
}

Task<void> DataPanel::load_keys_job(bool more, json for_store) {
  if (!more) {
    key_rows.clear();
    keys_next = "";
    keys_table->empty = ASKING;
    keys_table->set_count(0);
  }
  json request{{"what", "keys"},
               {"kind", T::str(for_store, "kind")},
               {"store", T::str(for_store, "store")},
               {"scope", T::str(for_store, "scope")},
               {"prefix", T::trim(keys_find ? keys_find->text() : "")},
               {"cursor", more ? keys_next : json("")}};
  const json reply = co_await data(std::move(request));
  // Without this check, a slow reply for the first store would put its keys under the second one.
  if (!T::same_store(store, for_store)) co_return;  // another store was chosen meanwhile
  if (!T::ok(reply)) {
    keys_table->empty = T::why(reply);
    if (dev) dev->say(T::why(reply));
    co_return;
  }
  const json& r = r_of(reply);
  // Cleared a second time, because another load for the same store may have filled the list while
  // this one waited. Without it the first page could appear twice.
  if (!more) key_rows.clear();
  for (json& row : list_of(r, "rows")) key_rows.push_back(std::move(row));
  keys_next = r.contains("next") ? r["next"] : json("");
  keys_table->empty = "no key";
  keys_table->set_count(int(key_rows.size()) + (has_more(keys_next) ? 1 : 0));
  if (!more) {
    keys_table->top = 0;
    keys_table->sel = -1;
    for (std::size_t i = 0; i < key_rows.size(); ++i)
      if (T::same_key(key_rows[i], key)) keys_table->sel = int(i);
    if (keys_table->sel >= 0) keys_table->show_row(keys_table->sel);
  }
}

void DataPanel::pick_key(int i) {
  if (!keys_table || i < 0 || i >= keys_table->count()) return;
  keys_table->sel = i;
  keys_table->show_row(i);
  if (std::size_t(i) >= key_rows.size()) {
    load_keys(true);
    return;
  }
  // The value and diff tabs both show one key, so the current one of them stays. From the other
  // tabs the sheet switches to the value, as the picked key would not be seen there.
  if (tab != "value" && tab != "diff") show_tab("value");
  open_key(key_rows[std::size_t(i)]);
}

// ---------------------------------------------------------------------------------------------
// One key

void DataPanel::open_key(const json& key_row) {
  if (!key_row.is_object()) return;
  // Opening the same key again, as reload() does, keeps the remembered row and the scroll
  // position. Another key starts at the top with nothing remembered.
  if (!T::same_key(key_row, key)) {
    remembered = nullptr;
    if (sheet) sheet->top = 0;
  }
  key = key_row;
  // Emptied at once, so the old key's value is not shown under the new name while the request is
  // under way. A null details makes fill_value() add no rows.
  details = nullptr;
  diffs.clear();
  info = {Table::Cell(T::str(key, "store") + " / " + T::str(key, "scope") + " / " + T::str(key, "key") + "   " + ASKING,
                      DIM)};
  refill();
  rebuild_actions();
  spawn(open_key_job(key), this);
}

Task<void> DataPanel::open_key_job(json for_key) {
  // Each opening gets its own number, so of two requests for the same key only the later one
  // counts: if opening 4 answers after opening 5 has begun, it is dropped. Comparing keys alone
  // would let it through.
  const std::int64_t mine = ++key_gen_;
  json request{{"what", "get"},
               {"kind", T::str(for_key, "kind")},
               {"store", T::str(for_key, "store")},
               {"scope", T::str(for_key, "scope")},
               {"key", T::str(for_key, "key")}};
  const json reply = co_await data(std::move(request));
  if (mine != key_gen_ || !T::same_key(key, for_key)) co_return;  // another key was opened meanwhile
  if (!T::ok(reply)) {
    info = {Table::Cell(T::why(reply), BAD)};
    refill();
    co_return;
  }
  details = r_of(reply);
  if (details.contains("row") && details["row"].is_object()) merge_row(details["row"]);
  diffs.clear();
  // Indexed by the text form of the path, so that StoreTree::build() can find the difference that
  // belongs to a row. An entry without a path is filed under the empty path, which the diff tab
  // shows as "(all)".
  for (const json& d : list_of(details, "diff")) diffs[T::path_key(d.value("path", json::array()))] = d;
  fill_info();
  refill();
  rebuild_actions();
}

// Copies fresh fields into the open key and into its row in the key list, so both show the same
// state without loading the list again. The fields that identify a key are left out: replacing
// them would turn the row into another key.
void DataPanel::merge_row(const json& fields) {
  if (!fields.is_object() || !key.is_object()) return;
  const json was = key;
  for (const auto& [k, v] : fields.items())
    if (k != "kind" && k != "store" && k != "scope" && k != "key") key[k] = v;
  for (json& row : key_rows)
    if (T::same_key(row, was))
      for (const auto& [k, v] : fields.items())
        if (k != "kind" && k != "store" && k != "scope" && k != "key") row[k] = v;
}

// details must be an object here, because value() throws on null. The callers see to that:
// show_tab() checks it, and open_key_job() has just stored the result of r_of(), which is an
// object in each case.
void DataPanel::fill_info() {
  info.clear();
  if (!key.is_object()) return;
  info.emplace_back(T::str(key, "store") + " / " + T::str(key, "scope") + " / " + T::str(key, "key"), TEXT);
  const json cloud = details.value("cloud", json());
  const json mem = details.value("mem", json());
  // With a copy on Roblox, it is described. With only one in memory, the line says that Roblox has
  // none. With neither, no line is added here, and "no value" at the end can tell the rest.
  if (cloud.is_object())
    info.emplace_back("Roblox   " + T::describe(cloud), DIM);
  else if (mem.is_object())
    info.emplace_back("Roblox   has no such key", DIM);
  if (mem.is_object()) {
    std::string line = "here     ";
    if (T::yes(mem, "gone")) line += "removed  ";
    line += T::describe(mem);
    if (const std::string by = T::str(key, "by"); !by.empty()) line += "   by " + by.substr(0, by.find("  "));
    if (!diffs.empty()) line += "   " + std::to_string(diffs.size()) + " differences";
    info.emplace_back(line, WARN);
  }
  if (const json held = details.value("held", json()); held.is_object()) {
    const std::string job = T::str(held, "job");
    info.emplace_back("⚿ being played on Roblox since the last save " + T::date(T::number(held, "at")) + ", place " +
                          T::short_text(held.value("place", json())) + ", server " + job.substr(0, 8) +
                          ". Free for scripts here",
                      PINK);
  }
  if (T::yes(details, "open"))
    info.emplace_back("A script here holds it: its next save goes over an edit, so edit or forget before joining", PINK);
  if (!T::yes(details, "has")) info.emplace_back("no value", BAD);
}

// ---------------------------------------------------------------------------------------------
// Tabs and the sheet

void DataPanel::show_tab(const std::string& id) {
  // An unknown id leads to the value tab, so tab holds one of the ids in TABS after this call.
  bool known = false;
  for (const TabDef& t : TABS) known = known || id == t.id;
  tab = known ? id : "value";
  // An edit belongs to a row of the sheet that is about to be replaced, so it is dropped before
  // the rows change.
  edit.reset();
  if (editor) editor->set_visible(false);
  if (tabs) {
    std::vector<Bar::Item> items;
    for (const TabDef& t : TABS) items.push_back({t.id, t.label, tab == t.id});
    tabs->fill(std::move(items));
  }
  if (sheet) {
    sheet->sel = -1;
    sheet->top = 0;
    sheet->follow = tab == "log";
  }
  if (tab == "query") {
    // The info lines are shared between the query note and the open key. Coming from the query
    // tab, the key's lines have to be built again, since the note has replaced them.
    info = last_query_note.empty() ? std::vector<Table::Cell>{} : std::vector<Table::Cell>{Table::Cell(last_query_note, DIM)};
  } else if (key.is_object() && details.is_object()) {
    fill_info();
  }
  if (sheet_find) {
    const bool shown = tab == "value" || tab == "log" || tab == "changes";
    // Has to happen before refill(), which ignores the search text while the field is hidden.
    // Otherwise the new tab would be filtered by the visibility of the old one.
    sheet_find->set_visible(shown);
    sheet_find->placeholder = tab == "value" ? "search in the value" : "only lines with";
  }
  set_columns();
  rebuild_actions();
  refill();
  // The tab is first drawn with the lines already held, and the newer ones are added when the
  // reply comes.
  if (tab == "log") load_log();
  if (tab == "changes") spawn(changes_job(), this);
}

// The order of columns must match the order in which refill() builds the cells of the same tab.
// Note that the value tab has Here before Roblox, while the diff tab has them the other way round.
void DataPanel::set_columns() {
  if (!sheet) return;
  if (tab == "value")
    sheet->cols = {{"", 26}, {"Here", 0}, {"Roblox", 0}};
  else if (tab == "diff")
    sheet->cols = {{"Where", 0}, {"Roblox", 0}, {"Here", 0}};
  else if (tab == "query")
    sheet->cols = {{"Key", 0}, {"Where", 0}, {"Value", 0}};
  else if (tab == "changes")
    sheet->cols = {{"", 1}, {"Store", 0}, {"Key", 0}, {"When", 8}, {"By", 0}};
  else
    sheet->cols = {{"Time", 12}, {"What", 16}, {"Store / scope / key", 0}, {"ms", 7, true},
                   {"From", 6}, {"Size", 8, true}, {"Script", 0}};
}

// Builds the rows anew from stored data and asks the host for nothing, so it can run on each typed
// letter. Pointers and references into rows do not survive it.
void DataPanel::refill() {
  rows.clear();
  const std::string search = sheet_find && sheet_find->visible() ? T::trim(sheet_find->text()) : "";
  std::string empty;
  if (tab == "value") {
    fill_value();
    if (rows.empty() && details.is_object() && T::yes(details, "has") && !search.empty())
      empty = "nothing with this in it";
  } else if (tab == "diff") {
    for (const auto& [_, d] : diffs) {
      const json path = d.value("path", json::array());
      const json there = d.value("there", json());
      const json here = d.value("here", json());
      // The fields of a row are its cells, its path in the value and its source record.
      // Differences carry the path, which enter() uses to jump to the place in the value tab, and
      // need no source.
      rows.push_back({{Table::Cell(path.empty() ? "(all)" : T::path_text(path)),
                       Table::Cell(there.is_null() ? "nil" : T::shown(T::short_text(there)), DIM),
                       Table::Cell(here.is_null() ? "nil" : T::shown(T::short_text(here)), WARN)},
                      path,
                      nullptr});
    }
    if (key.is_object() && details.is_object()) empty = "Here it is as on Roblox";
  } else if (tab == "query") {
    for (const json& h : hits) {
      const json v = h.value("value", json());
      Table::Cell value = T::cell(v);
      if (v.is_string() && !v.get<std::string>().empty() && (v.get<std::string>()[0] == '{' || v.get<std::string>()[0] == '['))
        value = Table::Cell(T::shown(v.get<std::string>()));
      rows.push_back({{Table::Cell(T::str(h, "key")), Table::Cell(T::str(h, "at"), DIM), value}, nullptr, h});
    }
    empty = "A line above, then Enter";
  } else if (tab == "changes") {
    for (const json& c : changes) {
      const std::string by = T::str(c, "by");
      // The fields are joined with line breaks, so a search does not match across two of them:
      // store "Pets" and key "Anna" are not found by "sA".
      if (!T::holds(T::str(c, "store") + "\n" + T::str(c, "key") + "\n" + by, search)) continue;
      const std::string state = T::str(c, "state");
      rows.push_back({{Table::Cell(T::mark(state), T::colour(state)), Table::Cell(T::str(c, "store") + scope_text(c)),
                       Table::Cell(T::str(c, "key"), T::colour(state)),
                       Table::Cell(T::clock(T::number(c, "at")).substr(0, 8), DIM), Table::Cell(single_spaces(by), DIM)},
                      c.value("path", json()),
                      c});
    }
    empty = "Nothing was changed here";
  } else {
    for (const json& l : log_lines) {
      const std::string k = T::str(l, "key");
      if (!T::holds(T::str(l, "what") + "\n" + T::str(l, "store") + "\n" + k + "\n" + T::str(l, "by"), search)) continue;
      const double ms = T::number(l, "ms");
      const std::string why = T::str(l, "why");
      const auto size = std::int64_t(T::number(l, "size"));
      rows.push_back({{Table::Cell(T::clock(T::number(l, "t")), DIM),
                       Table::Cell(T::str(l, "what"), T::yes(l, "wrote") ? WARN : TEXT),
                       Table::Cell(T::str(l, "store") + scope_text(l) + (k.empty() ? "" : " / " + k)),
                       Table::Cell(num(ms), ms > 1000 ? BAD : ms > 250 ? WARN : TEXT),
                       Table::Cell(T::str(l, "from"), T::str(l, "from") == "cloud" ? BLUE : DIM),
                       Table::Cell(size ? bytes(size) : ""),
                       why.empty() ? Table::Cell(T::str(l, "by"), DIM) : Table::Cell(why, BAD)},
                      nullptr,
                      l});
    }
    empty = "No script has read or written yet";
  }
  if (info_table) info_table->set_count(int(info.size()));
  if (sheet) {
    sheet->empty = empty;
    sheet->set_count(int(rows.size()));
    // A shorter list may no longer have the selected row; the selection is then dropped and not
    // moved to another row.
    if (sheet->sel >= int(rows.size())) sheet->sel = -1;
  }
  // Comes last, as it searches the finished rows and scrolls the sheet, which needs the new count.
  if (tab == "value") select_remembered();
  touched();
}

void DataPanel::fill_value() {
  if (!details.is_object() || !T::yes(details, "has")) return;
  const std::string search = sheet_find ? sheet_find->text() : "";
  // A row that exists only as a removed entry gets a null path. enter() and sheet_clicked() take
  // null as "nothing to open or remember here", so such a row can be seen but not edited.
  for (StoreTree::Row& r : StoreTree::build(details.value("value", json()), diffs, folds, search))
    rows.push_back({std::move(r.cells), r.removed ? json() : std::move(r.path), nullptr, r.container});
}

void DataPanel::select_remembered() {
  // The null check matters beyond saving time: removed rows have a null path, and a null
  // remembered would match the first of them.
  if (!sheet || remembered.is_null()) return;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].path == remembered) {
      sheet->sel = int(i);
      sheet->show_row(int(i));
      return;
    }
}

// Opens the levels above path, because select_remembered() can only find a row that is not folded
// away. Call it before the refill that should show the row.
void DataPanel::unfold_to(const json& path) {
  for (const std::string& k : StoreTree::above(path)) folds[k] = true;
}

// ---------------------------------------------------------------------------------------------
// Query, log, changes, reload

void DataPanel::query(const std::string& text) {
  // The tab is switched first, and the old hits are cleared before the new request starts, so
  // results of two queries do not mix.
  show_tab("query");
  hits.clear();
  refill();
  if (T::trim(text).empty()) return;
  // Raising run makes an earlier query out of date: its progress callback sees another number,
  // returns false, and data() stops the job.
  spawn(query_job(text, ++run), this);
}

Task<void> DataPanel::query_job(std::string text, std::int64_t my_run) {
  if (sheet) sheet->empty = ASKING;
  json request{{"what", "query"}, {"q", text}, {"max", MOST_HITS}};
  const json reply = co_await data(std::move(request), [this, my_run](const json& partial) {
    if (run != my_run || !visible()) return false;
    // A partial reply replaces the hits and is not added to them. They are kept on other tabs too,
    // but info and rows are only touched while the query tab is open, as those belong to the
    // current tab.
    hits = list_of(partial, "rows");
    if (tab == "query") {
      last_query_note = "reading: " + std::to_string(std::int64_t(T::number(partial, "seen"))) + " keys so far, " +
                        std::to_string(hits.size()) + " found";
      info = {Table::Cell(last_query_note, DIM)};
      refill();
    }
    return true;
  });
  // A newer query owns hits and the note by now, so this one leaves without touching either,
  // whether it succeeded or was stopped.
  if (run != my_run) co_return;
  if (!T::ok(reply)) {
    if (sheet) sheet->empty = "";
    last_query_note = T::why(reply);
    if (tab == "query") info = {Table::Cell(last_query_note, BAD)};
    if (info_table) info_table->set_count(int(info.size()));
    co_return;
  }
  const json& r = r_of(reply);
  hits = list_of(r, "rows");
  if (tab != "query") co_return;
  const bool more = T::yes(r, "more");
  last_query_note = std::to_string(hits.size()) + " found in " + std::to_string(std::int64_t(T::number(r, "seen"))) +
                    " keys" + (more ? ", there are more: a longer beginning of the key narrows it" : "");
  info = {Table::Cell(last_query_note, more ? WARN : TEXT)};
  refill();
  // Moves on to the results only if the query line still has the focus. Someone who has clicked
  // elsewhere meanwhile keeps their place.
  if (query_line && query_line->has_focus() && !hits.empty()) {
    focus_side(2);
    if (sheet) sheet->sel = 0;
  }
}

void DataPanel::load_log() {
  // Two requests at once would send the same since and append the same lines twice.
  if (log_asking_) return;
  spawn(log_job(), this);
}

Task<void> DataPanel::log_job() {
  log_asking_ = true;
  json request{{"what", "log"}, {"since", since}};
  const json reply = co_await data(std::move(request));
  log_asking_ = false;
  if (!T::ok(reply)) co_return;
  const json& r = r_of(reply);
  const auto n = std::int64_t(T::number(r, "n"));
  // The same number means no new lines, so the refill is spared.
  if (n == since) co_return;
  since = n;
  for (json& l : list_of(r, "rows")) log_lines.push_back(std::move(l));
  // Over the limit, the oldest lines go and the newest KEPT_LOG stay. KEPT_LOG must not be larger
  // than MOST_LOG, or the range to erase could end before it begins.
  if (log_lines.size() > MOST_LOG) log_lines.erase(log_lines.begin(), log_lines.end() - std::ptrdiff_t(KEPT_LOG));
  if (tab == "log") refill();
}

Task<void> DataPanel::changes_job() {
  json request{{"what", "changes"}};
  const json reply = co_await data(std::move(request));
  if (!T::ok(reply)) {
    if (dev) dev->say(T::why(reply));
    co_return;
  }
  // The reply holds the whole list, so it replaces the old one. On a failure the old list stays
  // and only a message is given.
  changes = list_of(r_of(reply), "rows");
  if (tab == "changes") refill();
}

void DataPanel::reload() {
  load_stores();
  if (store.is_object()) {
    const int top = keys_table ? keys_table->top : 0;
    load_keys();
    if (keys_table) keys_table->top = top;  // kept within range as the rows arrive
  }
  if (key.is_object()) open_key(key);
  // Showing these two tabs again is what asks for their data, so no separate load is needed.
  if (tab == "changes" || tab == "log") show_tab(tab);
}

// ---------------------------------------------------------------------------------------------
// Acting on the sheet

void DataPanel::enter(bool twice) {
  // Does what Enter or a click means on the selected row. A container folds or unfolds at the
  // first press; editing a value, jumping from a difference and opening a record need twice.
  if (!sheet || sheet->sel < 0 || std::size_t(sheet->sel) >= rows.size()) return;
  const SheetRow& row = rows[std::size_t(sheet->sel)];
  if (tab == "value") {
    if (row.path.is_null()) return;
    // Set before the refill below, which selects the row with this path again, even if folding has
    // moved it to another index.
    remembered = row.path;
    if (row.container) {
      const std::string k = T::path_key(row.path);
      auto f = folds.find(k);
      const bool searching = sheet_find && !T::trim(sheet_find->text()).empty();
      // A row never folded by hand has no entry, so its state follows from the rule: open at path
      // length 0 or 1, or during a search. The first press on a path of length 2 without a search
      // therefore stores true and opens it. This default has to agree with what StoreTree::build()
      // draws, or that first press would seem to do nothing.
      const bool unfolded = f != folds.end() ? f->second : (row.path.size() < 2 || searching);
      folds[k] = !unfolded;
      refill();
    } else if (twice) {
      begin(false);
    }
    return;
  }
  if (!twice) return;
  if (tab == "diff") {
    // A copy, because show_tab() refills the rows and the reference would dangle. Remembering and
    // unfolding come before it, so that its refill can find and select the row.
    const json path = row.path;
    remembered = path;
    unfold_to(path);
    show_tab("value");
    return;
  }
  // A copy: opening refills the sheet, and with it the row.
  const json source = row.source;
  if (source.is_object() && !T::str(source, "key").empty()) open_from(source);
}

// Opens the key behind a query hit, a change or a log line. There may be no matching row in the
// store list, so the store is put together from the record, with zero counts.
void DataPanel::open_from(json record) {
  store = {{"kind", T::str(record, "kind")}, {"store", T::str(record, "store")}, {"scope", T::str(record, "scope")},
           {"used", true}, {"seen", 0}, {"changed", 0}};
  set_key_columns();
  show_tab("value");
  const std::string k = T::str(record, "key");
  // The key's beginning, at most 50 bytes, becomes the prefix, so the key list shows it without
  // paging. For a longer key several may match; load_keys_job() then selects the exact one.
  if (keys_find) keys_find->set_text(k.substr(0, 50));
  load_keys();
  const std::string state = T::str(record, "state");
  open_key({{"kind", store["kind"]}, {"store", store["store"]}, {"scope", store["scope"]}, {"key", k},
            {"state", state.empty() ? "cloud" : state}, {"size", 0}});
  if (const json p = record.value("path", json()); p.is_array() && !p.empty()) {
    // Has to follow open_key(), which forgets the remembered path when the key is another one. The
    // value is not there yet; the refill after its reply selects the row.
    remembered = p;
    unfold_to(p);
    refill();
  }
}

void DataPanel::sheet_clicked(int i, const UiEvent& e) {
  focus_side(2);
  if (!sheet || i < 0 || i >= sheet->count()) return;
  sheet->sel = i;
  if (tab == "value") {
    // The path is remembered and not the index, so the selection survives folding, searching and
    // reloading.
    if (std::size_t(i) < rows.size() && !rows[std::size_t(i)].path.is_null()) remembered = rows[std::size_t(i)].path;
    if (std::size_t(i) < rows.size() && (rows[std::size_t(i)].container || e.double_click)) enter(e.double_click);
  } else if (e.double_click) {
    enter(true);
  }
}

void DataPanel::later_search(int which) {
  // Each typed letter raises the number of its field and starts a timer, and only the timer with
  // the latest number loads. Typing "abc" quickly starts three timers, of which the first two find
  // a newer number and do nothing. Each field has its own counter, so typing in one does not
  // cancel the other.
  const std::uint64_t gen = ++search_gen_[which];
  if (!tree()) return;
  tree()->after(
      SEARCH_WAIT,
      [this, which, gen] {
        if (gen != search_gen_[which]) return;
        if (which == 0) load_stores();
        if (which == 1) load_keys();
      },
      lifetime());
}

// Gives the text of the first rows as an array of arrays, one per row, without colours. The limit
// bounds the output when the sheet is long; with most at 0 or no rows the result is an empty
// array.
json DataPanel::sheet_texts(std::size_t most) const {
  json out = json::array();
  for (std::size_t i = 0; i < rows.size() && i < most; ++i) {
    json cells = json::array();
    for (const Table::Cell& c : rows[i].cells) cells.push_back(c.text);
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace kiv
