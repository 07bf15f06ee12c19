/*
 * Polls the server for its people and totals, keeps one chosen person, and fills a sheet with the
 * rows of the current tab for them. Polls, picks, tab changes and finished actions lead to
 * load_(), whose counter lets just the newest answer reach the sheet. Buttons and typed commands
 * become requests through ask_job(), which reports the outcome as a toast. Requests made by q()
 * and by the offer path are counted in pending_, which step() waits on before it returns the
 * sheet's texts.
 */
#include "dev/shop.h"

#include <algorithm>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/shop_words.h"
#include "dev/store_text.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/scene_tree.h"

namespace kiv {

using nlohmann::json;
using T = StoreText;

namespace {

// One tab of the sheet. The order of cols must match the order in which cells() builds a row for
// that tab, and the first of each pair in acts is the word press() compares with.
struct ShopTab {
  const char* id;
  const char* label;
  std::vector<Table::Col> cols;
  std::vector<std::pair<const char*, const char*>> acts;
};

// Built once and kept for the life of the program, so references and the id pointers taken from it
// stay valid.
const std::vector<ShopTab>& shop_tabs() {
  static const std::vector<ShopTab> tabs = {
      {"owns",
       "Owns",
       {{"What", 12}, {"Id", 14}, {"Name", 0}, {"On Roblox", 10}, {"Here", 10}, {"Counts", 9}},
       {{"give", "Give"}, {"take", "Take away"}, {"real", "As on Roblox"}, {"reset", "Reset this person"}}},
      {"sells",
       "Sells",
       {{"What", 12}, {"Id", 14}, {"Name", 0}, {"Price", 8, true}, {"For sale", 9}},
       {{"give", "Give"}, {"offer", "Offer in the game"}}},
      {"sales",
       "Purchases",
       {{"When", 9}, {"Who", 16}, {"What", 12}, {"Name", 0}, {"Price", 8, true}, {"State", 10}},
       {{"refund", "Refund"}}},
      {"receipts",
       "Receipts",
       {{"When", 9}, {"Who", 16}, {"Product", 14}, {"PurchaseId", 0}, {"Price", 8, true}, {"Tries", 6, true},
        {"State", 10}},
       {{"again", "Deliver again"}}},
  };
  return tabs;
}

// An unknown id falls back to the first tab, so the result can be used without a check.
const ShopTab& tab_of(const std::string& id) {
  for (const ShopTab& t : shop_tabs())
    if (id == t.id) return t;
  return shop_tabs()[0];
}

// Whole numbers are written as plain digits even when they arrive as reals: 12.0 gives "12".
std::string id_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (auto n = ShopWords::whole(v)) return std::to_string(*n);
  return T::short_text(v);
}

// A yes-or-no value of ownership.
Table::Cell yes_no(const json& v) {
  if (v.is_null()) return {"…", DevType::DIM};
  // Texts are tested before numbers because whole() also reads a text of digits: "200" as a text
  // stays "200", while the number 200 becomes "rank 200".
  if (v.is_string()) return {v.get<std::string>(), DevType::WARN};
  if (v.is_boolean()) return v.get<bool>() ? Table::Cell("yes", DevType::GOOD) : Table::Cell("no", DevType::DIM);
  if (auto n = ShopWords::whole(v)) return {"rank " + std::to_string(*n), DevType::GOOD};
  return {T::short_text(v), DevType::DIM};
}

// A time that is not a number is shown as time 0.
std::string time_of_day(const json& t) { return T::clock(t.is_number() ? t.get<double>() : 0).substr(0, 8); }

}  // namespace

ShopPanel::ShopPanel() : Panel_() {
  set_name("Shop");
  dock = "below";
  tall = TALL;
  wide_ = WIDE;
}

void ShopPanel::start() {
  title = "Shop";
  command = box->add<Field>(HINT);
  command->expand_h = true;
  command->submitted.connect([this](std::string text) { typed(text); }, lifetime());
  auto* cols = box->add<BoxContainer>(false, "Columns");
  cols->expand_h = cols->expand_v = true;
  cols->constant_overrides["separation"] = 4;
  people_table = cols->add<Table>(std::vector<Table::Col>{{"Person", 0}, {"Chg", 4}},
                                  [this](int i) -> std::vector<Table::Cell> {
                                    // The table asks by index, and the list can be replaced
                                    // between two calls, so an index past its end gives an empty
                                    // row.
                                    if (i < 0 || std::size_t(i) >= people.size()) return {};
                                    const json& p = people[std::size_t(i)];
                                    const auto n = ShopWords::whole(p.value("changed", json(0))).value_or(0);
                                    // People not marked real are dimmed, and a count of zero
                                    // changes is left blank.
                                    return {Table::Cell(T::str(p, "name"), T::yes(p, "real") ? TEXT : DIM),
                                            n ? Table::Cell(std::to_string(n), WARN) : Table::Cell()};
                                  });
  people_table->custom_min_size.x = PEOPLE_WIDE;
  // Left-aligned count: the kit hides right-aligned columns first in a list this narrow.
  people_table->expand_h = false;
  people_table->expand_v = true;
  people_table->picked.connect([this](int i, float, UiEvent) { pick(i); }, lifetime());
  auto* rest = cols->add<BoxContainer>(true, "Sheet");
  rest->expand_h = rest->expand_v = true;
  rest->stretch = 4;
  rest->constant_overrides["separation"] = 2;
  tabs = rest->add<Bar>();
  tabs->expand_h = true;
  tabs->pressed.connect([this](std::string id) { show_tab(id); }, lifetime());
  actions = rest->add<Bar>();
  actions->expand_h = true;
  actions->pressed.connect([this](std::string id) { press(id); }, lifetime());
  sheet = rest->add<Table>(std::vector<Table::Col>{}, [this](int i) -> std::vector<Table::Cell> {
    if (i < 0 || std::size_t(i) >= rows.size()) return {};
    return cells(rows[std::size_t(i)]);
  });
  sheet->expand_h = sheet->expand_v = true;
  sheet->picked.connect([this](int i, float, UiEvent) { sheet->sel = i; }, lifetime());
  // Comes last because it fills the bars and the sheet made above; the sheet has no columns until
  // then. It also starts the first load.
  show_tab(tab);
}

// Loads at once as well as polling, so the sheet need not wait for the list of people. When nobody
// is chosen yet, the poll picks the first person and loads again.
void ShopPanel::opened() {
  countdown = 0;
  poll();
  load_();
}

// Moving the counter on makes load_job() drop an answer that is still on its way.
void ShopPanel::shut() { ++run; }

void ShopPanel::tick(double dt) {
  countdown -= dt;
  if (countdown > 0) return;
  // The countdown is not reset here, so the first tick with a live main node polls straight away.
  if (!dev || !dev->main || !dev->main->live) return;
  countdown = POLL_EVERY;
  poll();
}

// Sends a "shop" request and counts it in pending_ while it is out. Without a host it answers with
// a refusal of its own in the usual shape, so callers handle it like one from the server.
Task<json> ShopPanel::q(json request) {
  if (!dev) co_return json{{"ok", false}, {"why", "Developer access required"}, {"r", json::object()}};
  DevHost* host = dev;
  request["do"] = "shop";
  ++pending_;
  json reply = co_await host->ask(std::move(request));
  --pending_;
  co_return reply;
}

void ShopPanel::poll() {
  // One poll at a time: when an answer takes longer than POLL_EVERY, the ticks in between start
  // nothing.
  if (polling_) return;
  spawn(poll_job(), this);
}

Task<void> ShopPanel::poll_job() {
  polling_ = true;
  json request{{"what", "state"}};
  auto asking = q(std::move(request));
  const json reply = co_await asking;
  polling_ = false;
  if (!T::ok(reply)) {
    set_note(T::why(reply));
    co_return;
  }
  const json& r = reply["r"];
  std::vector<json> next;
  bool listed = false;
  if (auto p = r.find("people"); p != r.end() && p->is_array())
    for (const json& e : *p) {
      // Entries without a whole user id are skipped, which is what lets the code below read the id
      // without testing it.
      if (!e.is_object() || !ShopWords::whole(e.value("user", json()))) continue;
      listed = listed || ShopWords::whole(e["user"]) == user;
      next.push_back(e);
    }
  // Keeps the chosen person when the server does not list them, using the entry from the old list.
  // Without this, someone added by typing "user 1234" would vanish at the next poll.
  if (user != 0 && !listed)
    for (const json& e : people)
      if (ShopWords::whole(e.value("user", json())) == user) next.push_back(e);
  people = std::move(next);
  // Nobody chosen yet: take the first person listed.
  if (user == 0 && !people.empty()) user = *ShopWords::whole(people[0]["user"]);
  if (people_table) {
    people_table->set_count(int(people.size()));
    // The new list may have another order, so the selected line is found again by user id instead
    // of keeping its index.
    people_table->sel = -1;
    for (std::size_t i = 0; i < people.size(); ++i)
      if (ShopWords::whole(people[i]["user"]) == user) people_table->sel = int(i);
  }
  std::string note;
  if (!T::yes(r, "cloud")) note += "No key: no names and prices     ";
  if (!T::yes(r, "open")) note += "Roblox is not asked     ";
  note += std::to_string(std::int64_t(T::number(r, "sales"))) + " purchases     " +
          std::to_string(std::int64_t(T::number(r, "open_receipts"))) + " receipts open";
  if (auto refused = r.find("refused"); refused != r.end() && refused->is_array() && !refused->empty()) {
    note += "     refused: ";
    bool first = true;
    for (const json& t : *refused) {
      note += (first ? "" : ", ") + T::short_text(t);
      first = false;
    }
  }
  set_note(note);
  // Each successful poll reloads the sheet too, so changes on the server show without a click.
  load_();
}

void ShopPanel::pick(int index) {
  if (index < 0 || std::size_t(index) >= people.size()) return;
  // The person is remembered by id, not by line, so the choice survives a reordered list.
  user = ShopWords::whole(people[std::size_t(index)].value("user", json())).value_or(0);
  if (people_table) people_table->sel = index;
  // The selected row belonged to the previous person, and an action must not fall on whatever
  // takes its place.
  if (sheet) sheet->sel = -1;
  load_();
}

void ShopPanel::show_tab(const std::string& id) {
  // Goes through tab_of() so that tab holds a known id whatever was asked for.
  tab = tab_of(id).id;
  const ShopTab& t = tab_of(tab);
  if (tabs) {
    std::vector<Bar::Item> items;
    for (const ShopTab& s : shop_tabs()) items.push_back({s.id, s.label, tab == s.id});
    tabs->fill(std::move(items));
  }
  if (actions) {
    std::vector<Bar::Item> items;
    for (const auto& [aid, label] : t.acts) items.push_back({aid, label});
    actions->fill(std::move(items));
  }
  // cells() reads rows by the current tab, so the old tab's rows must go before the new columns
  // are drawn.
  rows.clear();
  if (sheet) {
    sheet->cols = t.cols;
    sheet->sel = -1;
    sheet->top = 0;
    sheet->set_count(0);
  }
  load_();
}

// Each load takes a new number. With loads 4 and 5 both out, run is 5, and the answer to 4 is
// dropped whichever comes first.
void ShopPanel::load_() { spawn(load_job(++run), this); }

Task<void> ShopPanel::load_job(std::int64_t mine) {
  // Purchases and receipts come from the same "sales" answer; the field chosen after the reply
  // tells them apart.
  const std::string what = tab == "owns" ? "person" : tab == "sells" ? "goods" : "sales";
  json request{{"what", what}, {"user", user}};
  const std::string for_tab = tab;
  auto asking = q(std::move(request));
  const json reply = co_await asking;
  if (mine != run || !sheet) co_return;  // a newer load, or the panel was closed
  rows.clear();
  if (!T::ok(reply)) {
    sheet->empty = T::why(reply);
    sheet->set_count(0);
    co_return;
  }
  const char* field = for_tab == "owns" ? "rows" : for_tab == "sells" ? "l" : for_tab == "sales" ? "orders" : "receipts";
  const json& r = reply["r"];
  if (auto l = r.find(field); l != r.end() && l->is_array())
    for (const json& e : *l)
      if (e.is_object()) rows.push_back(e);
  sheet->empty = "nothing yet";
  sheet->set_count(int(rows.size()));
  // The selection is kept by index across reloads and dropped just when the new list is too short
  // for it.
  if (sheet->sel >= int(rows.size())) sheet->sel = -1;
}

// Falls back to the id itself for someone who is not in the list of people.
std::string ShopPanel::person(const json& id) const {
  for (const json& p : people)
    if (p.value("user", json()) == id) return T::str(p, "name");
  return id_text(id);
}

std::vector<Table::Cell> ShopPanel::cells(const json& r) const {
  // Stands in for missing fields. It lives as long as the lambda below, so the references that
  // lambda returns stay valid.
  const json none;
  auto at = [&](const char* k) -> const json& {
    auto it = r.find(k);
    return it != r.end() ? *it : none;
  };
  // Also used for the tries column; a value that is not a number leaves the cell blank.
  auto price = [&](const char* k) { return at(k).is_number() ? Table::Cell(id_text(at(k))) : Table::Cell(); };
  if (tab == "owns") {
    const json& there = at("there");
    const json& here = at("here");
    // The value that counts: a change made here wins over Roblox's, and a text or null from Roblox
    // counts as no. With there = true and here = false, the row shows yes, no, no.
    const json counts = !here.is_null() ? here : !there.is_string() && !there.is_null() ? there : json(false);
    return {Table::Cell(T::str(r, "kind")), Table::Cell(id_text(at("id")), DIM), Table::Cell(T::str(r, "name")),
            yes_no(there), here.is_null() ? Table::Cell() : yes_no(here), yes_no(counts)};
  }
  if (tab == "sells")
    return {Table::Cell(T::str(r, "kind")), Table::Cell(id_text(at("id")), DIM), Table::Cell(T::str(r, "name")),
            price("price"), T::yes(r, "sale") ? Table::Cell("yes", TEXT) : Table::Cell("no", DIM)};
  const std::string state = T::str(r, "state");
  if (tab == "sales")
    return {Table::Cell(time_of_day(at("t")), DIM), Table::Cell(person(at("user"))), Table::Cell(T::str(r, "kind")),
            Table::Cell(T::str(r, "name")), price("price"),
            Table::Cell(state, state == "bought" ? GOOD : state == "failed" ? BAD : DIM)};
  return {Table::Cell(time_of_day(at("t")), DIM), Table::Cell(person(at("user"))), Table::Cell(id_text(at("product"))),
          Table::Cell(id_text(at("id")), DIM), price("spent"), price("tries"),
          Table::Cell(state, state == "granted" ? GOOD : state == "open" || state == "running" ? WARN : DIM)};
}

void ShopPanel::press(const std::string& action) {
  // Handled before the check for a chosen line because it concerns the whole person, not a row.
  if (action == "reset") {
    spawn(ask_job({{"what", "reset"}, {"user", user}}, "Everything as on Roblox again", false), this);
    return;
  }
  if (!sheet || sheet->sel < 0 || std::size_t(sheet->sel) >= rows.size()) {
    if (dev) dev->say("Choose a line first");
    return;
  }
  const json row = rows[std::size_t(sheet->sel)];
  const std::string kind = T::str(row, "kind");
  if (action == "give" || action == "take" || action == "real") {
    if (kind == "Product") {
      if (dev) dev->say("A product is not owned: offer it and buy it");
      return;
    }
    // The three states of a "set" request: true gives, false takes away, and null removes the
    // change so that Roblox's answer holds again.
    give(kind, row.value("id", json()), action == "give" ? json(true) : action == "take" ? json(false) : json(nullptr));
  } else if (action == "offer") {
    offer(kind, row.value("id", json()));
  } else if (action == "refund") {
    // A purchase is named by its "n" field, whereas a receipt below is named by its "id".
    spawn(ask_job({{"what", "refund"}, {"order", row.value("n", json())}},
                  "Refunded; what a product gave stays in the game, as on Roblox", false),
          this);
  } else if (action == "again") {
    spawn(ask_job({{"what", "again"}, {"id", row.value("id", json())}}, "Sent to the game again", false), this);
  }
}

void ShopPanel::give(const std::string& kind, const json& id, const json& on) {
  // A group rank counts as given unless it is 0: "Group 55 200" is reported as given, "Group 55 0"
  // as taken away. This affects just the toast; the request carries the value as it is.
  const bool given = on.is_boolean() ? on.get<bool>() : on.is_number() && ShopWords::whole(on).value_or(0) != 0;
  const std::string said = kind + " " + id_text(id) + ": " + (on.is_null() ? "as on Roblox" : given ? "given" : "taken away");
  spawn(ask_job({{"what", "set"}, {"user", user}, {"kind", kind}, {"id", id}, {"on", on}}, said, false), this);
}

void ShopPanel::offer(const std::string& kind, const json& id) {
  // Kinds without a purchase prompt, such as Subscription, are passed over without a toast.
  if (ShopWords::prompt(kind).empty()) return;
  const auto line = ShopWords::offer_line(kind, json(user), id);
  if (!line) {
    // Nothing from a row or a field goes into the line unless it is a whole number.
    if (dev) dev->say(NOT_WHOLE);
    return;
  }
  last_line = *line;
  spawn(ask_job({{"do", "run"}, {"src", *line}}, "", true), this);
}

// Two paths: a request that already has "do" goes to the host directly, since q() would overwrite
// it with "shop"; others go through q() and end in done(). The arguments are taken by value
// because the job outlives the call that started it.
Task<void> ShopPanel::ask_job(json request, std::string success, bool close_after) {
  json reply;
  if (request.contains("do")) {
    // The offer's line goes as a "run" request of its own.
    if (!dev) co_return;
    DevHost* host = dev;
    ++pending_;
    auto asking = host->ask(std::move(request));
    reply = co_await asking;
    --pending_;
    if (T::ok(reply)) {
      // A successful offer closes the panel and shows no toast; a refused one leaves it open and
      // says why.
      if (close_after && dev) dev->shut(id.empty() ? "shop" : id);
    } else if (dev) {
      dev->say(T::why(reply));
    }
    co_return;
  }
  auto asking = q(std::move(request));
  reply = co_await asking;
  done(reply, success);
}

// Reloads after a refusal too, so the sheet shows what the server holds rather than what was asked
// for.
bool ShopPanel::done(const json& reply, const std::string& text) {
  const bool good = T::ok(reply);
  if (dev) dev->say(good ? text : T::why(reply));
  load_();
  return good;
}

void ShopPanel::typed(const std::string& text) {
  const ShopWords::Command c = ShopWords::read(text);
  if (c.nothing) return;
  if (c.help) {
    if (dev) dev->say(ShopWords::HELP);
    return;
  }
  // With nothing and help already dealt with, an empty kind can only mean "user N".
  if (c.kind.empty()) {
    const std::string name = std::to_string(c.user);
    bool listed = false;
    for (const json& p : people) listed = listed || ShopWords::whole(p.value("user", json())) == c.user;
    // Adds a provisional entry named by the number, so the person can be selected before the
    // server has listed them; poll_job() carries it over.
    if (!listed) people.push_back({{"user", c.user}, {"name", name}, {"real", true}, {"changed", 0}});
    user = c.user;
    if (people_table) {
      people_table->set_count(int(people.size()));
      for (std::size_t i = 0; i < people.size(); ++i)
        if (ShopWords::whole(people[i]["user"]) == user) people_table->sel = int(i);
    }
    if (command) command->set_text("");
    // No load is started here: the next tick polls, and that poll ends by loading the new person's
    // rows.
    countdown = 0;
    return;
  }
  give(c.kind, c.id, c.on);
  // The field is cleared as the request goes; a refusal comes back as a toast.
  if (command) command->set_text("");
}

// Waits until no request is out, polls included, looking again every 0.05 seconds. Without a scene
// tree it returns at once.
Task<void> ShopPanel::settled() {
  while (pending_ > 0 && tree()) co_await tree()->wait(0.05);
}

// Drives the panel by words, as in ["type", "user", 1234], through the same methods the widgets
// call. It answers 0 when the sheet is empty, else the rows' texts.
Task<json> ShopPanel::step(json words) {
  auto word = [&](std::size_t i) -> std::string {
    if (!words.is_array() || i >= words.size()) return "";
    // Items that are not texts are written out as JSON, so the number 3 becomes the word "3".
    return words[i].is_string() ? words[i].get<std::string>() : words[i].dump();
  };
  const std::string verb = word(0);
  if (verb == "tab") {
    show_tab(word(1));
  } else if (verb == "pick") {
    // Anything but a whole number clears the selection.
    if (sheet) sheet->sel = int(ShopWords::whole(word(1)).value_or(-1));
  } else if (verb == "press") {
    press(word(1));
  } else if (verb == "type") {
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i) text += (i > 1 ? " " : "") + word(i);
    typed(text);
  }
  auto waiting = settled();
  co_await waiting;
  if (rows.empty()) co_return json(0);
  co_return sheet_texts();
}

// Gives the rows as the current tab shows them, cut off after the first `most` rows.
json ShopPanel::sheet_texts(std::size_t most) const {
  json out = json::array();
  for (std::size_t i = 0; i < rows.size() && i < most; ++i) {
    json row = json::array();
    for (const Table::Cell& c : cells(rows[i])) row.push_back(c.text);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kiv
