// The data-store panel's changes and controls: the action strip, editing, deleting and
// forgetting, its keyboard (through the key holder) and the step driver.
#include <algorithm>

#include "dev/bar.h"
#include "dev/data_panel.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/hold.h"
#include "dev/store_text.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/scene_tree.h"

namespace kiv {

using nlohmann::json;
using T = StoreText;

namespace {

// Scan codes of the keys the panel reads.
constexpr int K_C = 6, K_L = 15, K_1 = 30, K_5 = 34, K_ENTER = 40, K_ESCAPE = 41, K_TAB = 43, K_F5 = 62, K_F6 = 63,
              K_INSERT = 73, K_HOME = 74, K_PAGE_UP = 75, K_DELETE = 76, K_END = 77, K_PAGE_DOWN = 78, K_RIGHT = 79,
              K_LEFT = 80, K_DOWN = 81, K_UP = 82, K_PAD_ENTER = 88;

json key_fields(const json& key) {
  return {{"kind", T::str(key, "kind")}, {"store", T::str(key, "store")}, {"scope", T::str(key, "scope")},
          {"key", T::str(key, "key")}};
}

std::string word(const json& words, std::size_t i) {
  if (!words.is_array() || i >= words.size()) return "";
  return words[i].is_string() ? words[i].get<std::string>() : words[i].dump();
}

}  // namespace

void DataPanel::rebuild_actions() {
  if (!actions) return;
  std::vector<Bar::Item> items;
  if (tab == "log") items.push_back({"clear", "clear the view"});
  if ((tab == "value" || tab == "diff") && key.is_object()) {
    items.push_back({"edit", "edit"});
    items.push_back({"add", "+ entry"});
    items.push_back({"delete", "delete entry", false, BAD});
    items.push_back({"copy", "copy"});
    items.push_back({"reload", "reload F5"});
    items.push_back({"fold", "fold"});
  }
  if (key.is_object() && T::str(key, "state") != "cloud" && !T::str(key, "state").empty())
    items.push_back({"forget_key", "forget key", false, WARN});
  if (store.is_object()) items.push_back({"forget_store", "forget store", false, WARN});
  items.push_back({"forget_all", "forget all", false, WARN});
  actions->fill(std::move(items));
}

std::vector<std::string> DataPanel::action_ids() const {
  std::vector<std::string> out;
  if (actions)
    for (const Bar::Item& i : actions->items()) out.push_back(i.id);
  return out;
}

void DataPanel::press(const std::string& id) {
  if (id == "edit") {
    begin(false);
  } else if (id == "add") {
    begin(true);
  } else if (id == "delete") {
    remove();
  } else if (id == "copy") {
    if (!details.is_object() || !T::yes(details, "has")) return;
    Clipboard::set(details["value"].dump(2, ' ', false, json::error_handler_t::replace));
    if (dev) dev->say("Copied the value as JSON");
  } else if (id == "reload") {
    reload();
  } else if (id == "fold") {
    folds.clear();
    refill();
  } else if (id == "clear") {
    log_lines.clear();
    refill();
  } else if (id == "forget_key") {
    if (key.is_object()) forget(key_fields(key));
  } else if (id == "forget_store") {
    if (store.is_object()) forget({{"kind", T::str(store, "kind")}, {"store", T::str(store, "store")}});
  } else if (id == "forget_all") {
    forget({{"all", true}});
  }
}

// ---------------------------------------------------------------------------------------------
// Editing

void DataPanel::begin(bool adding) {
  if (!details.is_object() || tab != "value" || !editor || !sheet) return;
  json path = json::array();
  if (sheet->sel >= 0 && std::size_t(sheet->sel) < rows.size() && rows[std::size_t(sheet->sel)].path.is_array())
    path = rows[std::size_t(sheet->sel)].path;
  edit = Edit{StoreEdit::begin(details.value("value", json()), path, adding)};
  editor->placeholder = edit->begun.hint;
  editor->set_text(edit->begun.text);
  editor->set_caret(edit->begun.text.size());
  editor->set_visible(true);
  show_editor();
  editor->grab_focus();
}

void DataPanel::show_editor() {
  if (!editor || !sheet || !edit) return;
  const auto lanes = sheet->lanes();
  const float x = lanes.empty() ? 0 : edit->begun.adding ? lanes[0].first : lanes.size() > 1 ? lanes[1].first : 0;
  const int row = sheet->sel >= 0 ? sheet->sel - sheet->top : 0;
  const float h = ROW + 3;
  const float y = std::clamp(ROW + float(row) * ROW, 0.f, std::max(sheet->size().y - h, 0.f));
  editor->set_rect({x, y, std::max(sheet->size().x - 8 - x, cw), h});
}

void DataPanel::commit(const std::string& text) {
  if (!edit) return;
  const StoreEdit::Begun begun = edit->begun;
  edit.reset();
  if (editor) editor->set_visible(false);
  const StoreEdit::Put p = StoreEdit::commit(details.value("value", json()), begun, text);
  focus_side(2);
  if (!p.why.empty()) {
    if (dev) dev->say(p.why);
    return;
  }
  spawn(put_job(p.path, p.text, false), this);
}

Task<void> DataPanel::put_job(json path, std::string text, bool del) { co_await put(std::move(path), std::move(text), del); }

Task<bool> DataPanel::put(json path, std::string text, bool del) {
  if (!key.is_object()) co_return false;
  const json for_key = key;
  json request = key_fields(for_key);
  request["what"] = "set";
  request["path"] = path;
  if (del)
    request["del"] = true;
  else
    request["text"] = std::move(text);
  const json reply = co_await data(std::move(request));
  if (!T::ok(reply)) {
    if (dev) dev->say(T::why(reply));
    co_return false;
  }
  remembered = path;
  header();
  if (T::same_key(key, for_key)) {
    if (reply.contains("r")) merge_row(reply["r"]);
    open_key(key);
    // Opening the same key keeps the remembered path; the tree selects it again.
    remembered = path;
  }
  co_return true;
}

void DataPanel::remove() {
  if (tab != "value" || !sheet || sheet->sel < 0 || std::size_t(sheet->sel) >= rows.size()) return;
  const json path = rows[std::size_t(sheet->sel)].path;
  if (!path.is_array()) return;
  spawn(put_job(path, "", true), this);
}

void DataPanel::forget(json fields) { spawn(forget_job(std::move(fields)), this); }

Task<void> DataPanel::forget_job(json fields) {
  fields["what"] = "forget";
  const json reply = co_await data(std::move(fields));
  if (!T::ok(reply)) {
    if (dev) dev->say(T::why(reply));
    co_return;
  }
  const auto n = std::int64_t(T::number(reply["r"], "n"));
  if (dev)
    dev->say(std::to_string(n) +
             " changes forgotten: the next read asks Roblox. Who is playing keeps what the game holds until they "
             "join again");
  header();
  reload();
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void DataPanel::focus_side(int n) {
  side = std::clamp(n, 0, 2);
  if (hold && hold->inside_tree()) hold->grab_focus();
}

void DataPanel::move(int d) {
  Table* t = list(side);
  if (!t || t->count() == 0) return;
  const int from = t->sel;
  const int to = std::clamp((from < 0 ? (d > 0 ? -1 : t->count()) : from) + d, 0, t->count() - 1);
  t->sel = to;
  t->follow = false;
  if (to < t->top)
    t->top = to;
  else if (to >= t->top + t->fits())
    t->top = std::max(to - t->fits() + 1, 0);
  t->set_count(t->count());
  if (side == 2 && tab == "value" && std::size_t(to) < rows.size() && !rows[std::size_t(to)].path.is_null())
    remembered = rows[std::size_t(to)].path;
  if (side == 0 || side == 1) rested(side);
}

void DataPanel::rested(int which) {
  const std::uint64_t gen = ++move_gen_;
  auto act = [this, which, gen] {
    if (gen != move_gen_) return;
    Table* t = list(which);
    if (!t || t->sel < 0) return;
    if (which == 0 && std::size_t(t->sel) < store_rows.size()) pick_store(t->sel);
    if (which == 1 && std::size_t(t->sel) < key_rows.size()) pick_key(t->sel);
  };
  if (tree())
    tree()->after(MOVE_WAIT, act, lifetime());
  else
    act();
}

bool DataPanel::pressed(const UiEvent& e) {
  if (e.kind == UiEvent::Kind::text) {
    // A printable character starts a search in the focused list's field.
    const bool ctrl = e.modifiers & (kModCtrl | kModMeta);
    Field* f = search_of(side);
    if (ctrl || !f || e.text.empty() || static_cast<unsigned char>(e.text[0]) <= ' ') return false;
    f->grab_focus();
    f->set_text(e.text);
    f->set_caret(e.text.size());
    f->changed.emit(f->text());
    return true;
  }
  if (e.kind != UiEvent::Kind::key || !e.pressed) return false;
  const bool ctrl = e.modifiers & (kModCtrl | kModMeta);
  const bool shift = e.modifiers & kModShift;
  const int k = e.physical;
  Table* t = list(side);
  const bool on_value = side == 2 && tab == "value";
  const SheetRow* row = side == 2 && sheet && sheet->sel >= 0 && std::size_t(sheet->sel) < rows.size()
                            ? &rows[std::size_t(sheet->sel)]
                            : nullptr;
  auto unfolded = [&](const SheetRow& r) {
    auto f = folds.find(T::path_key(r.path));
    const bool searching = sheet_find && !T::trim(sheet_find->text()).empty();
    return f != folds.end() ? f->second : (r.path.size() < 2 || searching);
  };
  if (ctrl) {
    if (k == K_L && query_line) {
      query_line->grab_focus();
      query_line->set_caret(query_line->text().size());
    } else if (k >= K_1 && k <= K_5) {
      static const char* ids[] = {"value", "diff", "query", "changes", "log"};
      show_tab(ids[k - K_1]);
    } else if (k == K_C && row) {
      std::string text;
      if (tab == "value") {
        const json* v = row->path.is_array() ? StoreTree::at(details.value("value", json()), row->path) : nullptr;
        text = v ? v->dump(-1, ' ', false, json::error_handler_t::replace) : "";
      } else {
        for (std::size_t i = 0; i < row->cells.size(); ++i) text += (i ? "\t" : "") + row->cells[i].text;
      }
      Clipboard::set(text);
      if (dev) dev->say("Copied");
    }
    return true;
  }
  if (k == K_UP || k == K_DOWN) {
    move(k == K_UP ? -1 : 1);
  } else if (k == K_PAGE_UP || k == K_PAGE_DOWN) {
    if (t) move((k == K_PAGE_UP ? -1 : 1) * std::max(t->fits(), 1));
  } else if (k == K_HOME || k == K_END) {
    if (t) move(k == K_HOME ? -t->count() : t->count());
  } else if (k == K_TAB) {
    focus_side((side + (shift ? 2 : 1)) % 3);
  } else if (k == K_LEFT) {
    if (on_value && row && !row->path.is_null()) {
      if (row->container && unfolded(*row)) {
        enter(false);
      } else if (row->path.size() > 1) {
        json parent = row->path;
        parent.erase(parent.size() - 1);
        remembered = parent;
        select_remembered();
      }
    } else if (side > 0) {
      focus_side(side - 1);
    }
  } else if (k == K_RIGHT) {
    if (side < 2) {
      const Table* from = list(side);
      focus_side(side + 1);
      Table* to = list(side);
      if (from && from->count() > 0 && to && to->sel < 0 && to->count() > 0) {
        to->sel = 0;
        if (side == 2 && tab == "value" && !rows.empty()) remembered = rows[0].path;
      }
    } else if (on_value && row && row->container && !unfolded(*row)) {
      enter(false);
    }
  } else if (k == K_ENTER || k == K_PAD_ENTER) {
    if (side == 0 && stores_table && stores_table->sel >= 0) {
      pick_store(stores_table->sel);
      focus_side(1);
      if (keys_table && keys_table->sel < 0 && keys_table->count() > 0) keys_table->sel = 0;
    } else if (side == 1 && keys_table && keys_table->sel >= 0) {
      pick_key(keys_table->sel);
      focus_side(2);
      if (sheet && sheet->sel < 0 && sheet->count() > 0) sheet->sel = 0;
    } else if (side == 2) {
      enter(true);
    }
  } else if (k == K_INSERT) {
    begin(true);
  } else if (k == K_DELETE) {
    if (on_value)
      remove();
    else if (side == 1 && key.is_object())
      press("forget_key");
  } else if (k == K_F5) {
    reload();
  } else if (k == K_ESCAPE) {
    Field* f = search_of(side);
    if (f && !f->text().empty()) {
      f->set_text("");
      f->changed.emit("");
    } else if (hold) {
      hold->release_focus();
    }
  } else if (k == K_F6) {
    if (dev) dev->act("store");
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Steps

Task<json> DataPanel::step(json words) {
  const std::string verb = word(words, 0);
  if (verb == "open") {
    std::string name = word(words, 1);
    std::string kind = "d";
    if (name.rfind("ordered:", 0) == 0) {
      kind = "o";
      name = name.substr(8);
    }
    const std::string k = word(words, 2);
    const std::string scope = words.size() > 3 ? word(words, 3) : "global";
    store = {{"kind", kind}, {"store", name}, {"scope", scope}, {"used", true}, {"seen", 0}, {"changed", 0}};
    if (keys_find) keys_find->set_text("");
    set_key_columns();
    show_tab("value");
    load_stores();
    load_keys();
    auto waiting = settled();
    co_await waiting;
    if (!k.empty()) {
      json row{{"kind", kind}, {"store", name}, {"scope", scope}, {"key", k}, {"state", "cloud"}, {"size", 0}};
      if (keys_table) keys_table->sel = -1;
      for (std::size_t i = 0; i < key_rows.size(); ++i)
        if (T::str(key_rows[i], "key") == k) {
          row = key_rows[i];
          if (keys_table) {
            keys_table->sel = int(i);
            keys_table->show_row(int(i));
          }
        }
      if (keys_table && keys_table->sel < 0) keys_table->top = 0;
      open_key(row);
      auto opened_key = settled();
      co_await opened_key;
    }
    json out = json::array();
    for (const Table::Cell& c : info) out.push_back(c.text);
    co_return out;
  }
  if (verb == "query") {
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i) text += (i > 1 ? " " : "") + word(words, i);
    if (query_line) query_line->set_text(text);
    query(text);
  } else if (verb == "tab") {
    show_tab(words.size() > 1 ? word(words, 1) : "value");
  } else if (verb == "set" || verb == "unset") {
    const json path = StoreEdit::step_path(word(words, 1));
    const std::string text = verb == "set" && words.size() > 2 ? StoreEdit::step_value(words[2]) : "";
    auto putting = put(path, text, verb == "unset");
    co_await putting;
  } else if (verb == "forget") {
    const std::string what = word(words, 1);
    if (what == "key" && key.is_object())
      forget(key_fields(key));
    else if (what == "store" && store.is_object())
      forget({{"kind", T::str(store, "kind")}, {"store", T::str(store, "store")}});
    else
      forget({{"all", true}});
    auto waiting = settled();
    co_await waiting;
    header();
    auto noted = settled();
    co_await noted;
    co_return json(note());
  } else if (verb == "stores") {
    load_stores();
    auto waiting = settled();
    co_await waiting;
    json out = json::array();
    for (const json& s : store_rows)
      out.push_back({T::str(s, "kind"), T::str(s, "store"), T::str(s, "scope"), s.value("changed", json(0))});
    co_return out;
  } else if (verb == "keys") {
    json out = json::array();
    for (const json& k : key_rows) out.push_back({T::str(k, "key"), T::str(k, "state")});
    co_return out;
  }
  auto waiting = settled();
  co_await waiting;
  co_return sheet_texts();
}

}  // namespace kiv
