// The Explorer's lower half and its life: the property sheet, the inline editor, the requests
// that edits become, the script reader's door, and the panel's tick.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/explorer.h"
#include "dev/field.h"
#include "dev/look.h"
#include "dev/query.h"
#include "dev/reader.h"
#include "dev/search.h"
#include "dev/tap.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/clipboard.h"
#include "platform/json_in.h"

namespace kiv {

using nlohmann::json;
using Id = Explorer::Id;

namespace {

// An empty type has no marker and so counts as writable, which is how attributes, whose type stays
// empty, pass the check in sheet_click().
bool read_only(const std::string& type) { return !type.empty() && type.back() == '!'; }

// Takes off a single "!", so "Bool!" becomes "Bool" and an unmarked type comes back unchanged.
std::string bare(std::string type) {
  if (read_only(type)) type.pop_back();
  return type;
}

// Only spaces and tabs are cut. A blank text gives an empty string, because the second loop stops
// at a.
std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// A share of 0 gives from, 1 gives to; values outside that range are clamped, so the colour never
// overshoots.
Color fade(Color from, Color to, double share) {
  const float s = float(std::clamp(share, 0.0, 1.0));
  return {from.r + (to.r - from.r) * s, from.g + (to.g - from.g) * s, from.b + (to.b - from.b) * s,
          from.a + (to.a - from.a) * s};
}

// An empty part matches every text, so an empty filter field hides nothing.
bool has(const std::string& text, const std::string& part) {
  return part.empty() || Query::lower(text).find(Query::lower(part)) != std::string::npos;
}

// One property or attribute on its way to a line. set tells a value the thing holds from a class
// default, ro forbids editing; value_line() picks the colour from both.
struct Entry {
  std::string name, type;
  json value;
  bool set = false, ro = false;
};

// What the sheet shows of one thing, before filtering.
struct Description {
  // Filled from the VM's sheet or from the model; the code that builds the lines reads this and
  // need not know which it was.
  std::string path, cls;
  std::int64_t children = 0;
  std::vector<Entry> props;
  json atts = json::object();
  std::vector<std::string> tags;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The sheet

void Explorer::fill() {
  // Works in three steps: pick the source for the selection, gather a Description from it, then
  // build the lines, comparing each shown text with the one in was to start flashes. It may be
  // called at any time, and with nothing to show it leaves an empty sheet.
  Things* t = model();
  const Id sel = dev ? dev->selected : 0;
  VmLook* vm = adapter();
  const bool vm_thing = vm && sel > 0 && sel < Things::ENT;
  std::optional<json> vm_sheet;
  if (vm_thing) {
    vm_sheet = vm->sheet(sel);
    // Indices up to 7 are read further down, so a shorter array or another kind of value is
    // treated as no sheet at all.
    if (vm_sheet && (!vm_sheet->is_array() || vm_sheet->size() < 8)) vm_sheet.reset();
  }
  // The model is required for VM things too, since show(), code() and head() are called on it for
  // either source.
  const bool here = t && sel != 0 && (vm_thing ? vm_sheet.has_value() : t->exists(sel));
  if (!here) {
    // The bars are redone only when readable flips, not at every refill.
    if (readable) {
      readable = false;
      bars();
    }
    lines.clear();
    line_count_ = 0;
    filled_for_ = 0;
    if (sheet) sheet->set_count(0);
    return;
  }
  // The keys in was and flash hold kind and name but no id. Without clearing them here, a property
  // that both the old and the new thing have would flash merely because the selection moved.
  if (sel != filled_for_) {
    filled_for_ = sel;
    tags.clear();
    tags_of = 0;
    was.clear();
    flash.clear();
    // Tags are not in the model's node, so they are asked for once per selection. ask_tags() calls
    // fill() again when the reply comes; filled_for_ then equals sel, so this block is not entered
    // a second time.
    if (!vm && sel < Things::VM && t->node(sel) && full()) spawn(ask_tags(sel), this);
  }

  Description d;
  if (vm_sheet) {
    const json& s = *vm_sheet;
    const bool can_read = s[7].is_boolean() && s[7].get<bool>();
    if (can_read != readable) {
      readable = can_read;
      bars();
    }
    d.path = s[0].is_string() ? s[0].get<std::string>() : "";
    d.cls = s[1].is_string() ? s[1].get<std::string>() : "";
    d.children = json_in::integer(s[2]).value_or(0);
    if (s[4].is_array())
      for (const json& p : s[4]) {
        // Entries with fewer than six fields or without a text name are skipped, which keeps the
        // indexing below in range.
        if (!p.is_array() || p.size() < 6 || !p[0].is_string()) continue;
        Entry e;
        e.name = p[0].get<std::string>();
        e.type = p[1].is_string() ? p[1].get<std::string>() : "";
        // A true sixth field puts null in place of the value, whatever the third field holds.
        e.value = p[5] == true ? json() : p[2];
        e.set = p[3] == true;
        e.ro = p[4] == true;
        d.props.push_back(std::move(e));
      }
    if (s[5].is_object()) d.atts = s[5];
    if (s[6].is_array())
      for (const json& g : s[6])
        if (g.is_string()) d.tags.push_back(g.get<std::string>());
  } else {
    if (readable) {
      readable = false;
      bars();
    }
    d.path = t->path(sel);
    d.cls = t->cls(sel);
    d.children = std::int64_t(t->size(sel));
    // Stays null for ids from Things::VM up; without a node each property is read only and no
    // attributes or tags are listed.
    Tree_::N* n = sel < Things::VM ? t->node(sel) : nullptr;
    const Things::Flat& flat = t->class_(d.cls);
    std::set<std::string> seen;
    for (auto& [k, v] : t->props(sel)) {
      Entry e;
      e.name = k;
      e.type = flat.p.contains(k) && flat.p[k].is_string() ? flat.p[k].get<std::string>() : "";
      // Must come before bare(), which strips the marker this test looks for.
      e.ro = !n || read_only(e.type);
      e.type = bare(e.type);
      e.value = v;
      e.set = true;
      seen.insert(k);
      d.props.push_back(std::move(e));
    }
    // Adds what the class declares but the thing has not set, with the class default as value. set
    // stays false, so these lines are dim and vanish under changed_only. Read-only ones are left
    // out, having no value of their own to show.
    for (auto& [k, type] : flat.p.items()) {
      if (seen.count(k) || !type.is_string() || read_only(type.get<std::string>())) continue;
      Entry e;
      e.name = k;
      e.type = type.get<std::string>();
      e.value = flat.d.value(k, json());
      e.ro = !n;
      d.props.push_back(std::move(e));
    }
    if (n && n->a.is_object()) d.atts = n->a;
    if (n) d.tags = tags;
  }

  const std::string wanted = filter ? filter->text() : "";
  // Taken once, so all lines of this fill fade by the same time.
  const double at = now();
  std::vector<Line> out;
  auto line = [&](std::string kind, std::string name, std::string type, json value, Table::Cell left,
                  Table::Cell right) {
    out.push_back({std::move(kind), std::move(name), std::move(type), std::move(value), std::move(left),
                   std::move(right)});
  };
  auto value_line = [&](const std::string& kind, const Entry& e) {
    const Color own = e.ro ? FAINT : e.set ? TEXT : DIM;
    const std::string text = t->show(e.value);
    const std::string key = kind + '\x1f' + e.name;
    // The shown texts are compared, not the values. A key missing from was, as on the first fill
    // of a thing, starts no flash; a further change during a fade starts it anew.
    if (auto w = was.find(key); w != was.end() && w->second != text) flash[key] = at;
    Color shown = own;
    if (auto f = flash.find(key); f != flash.end()) {
      const double gone = at - f->second;
      // At 750 ms the share is 750 / 1500 = 0.5, halfway between FLASH and the line's own colour;
      // from 1500 ms on the entry is dropped.
      if (gone >= FLASH_MS)
        flash.erase(f);
      else
        shown = fade(FLASH, own, gone / FLASH_MS);
    }
    // The marker goes back on here, so that sheet_click() can tell from the line alone that it is
    // read only.
    line(kind, e.name, e.ro ? e.type + "!" : e.type, e.value, Table::Cell(e.name, own),
         Table::Cell(text, shown));
  };

  line("path", "Path", "!", d.path, Table::Cell("Path", DIM), Table::Cell(d.path, WARN));
  {
    char head[64];
    std::snprintf(head, sizeof head, "   id %s   %lld children", t->code(sel).c_str(),
                  static_cast<long long>(d.children));
    line("", "ClassName", "!", d.cls, Table::Cell("ClassName", DIM), Table::Cell(d.cls + head, DIM));
  }
  // The pointers lead into d.props, which must not grow or be reordered from here on.
  std::map<std::string, std::vector<const Entry*>> cats;
  for (const Entry& e : d.props) {
    if (changed_only && !e.set) continue;
    std::string cat = sel < Things::ENT ? t->head(d.cls, e.name) : "Data";
    // Properties under the heading "-" stay out of the plain view and appear as "Hidden" once a
    // filter text or changed_only is in use.
    if (cat == "-") {
      if (wanted.empty() && !changed_only) continue;
      cat = "Hidden";
    }
    if (!has(e.name, wanted)) continue;
    cats[cat].push_back(&e);
  }
  // The categories in FIRST come in its order, if present; the rest follow in the map's own order,
  // by name.
  std::vector<std::string> order;
  for (const std::string& c : FIRST)
    if (cats.count(c)) order.push_back(c);
  for (const auto& [c, list] : cats)
    if (std::find(FIRST.begin(), FIRST.end(), c) == FIRST.end()) order.push_back(c);
  for (const std::string& c : order) {
    // A folded category keeps its heading but adds no value lines. Its properties thus drop out of
    // was, and do not flash when it is unfolded.
    const bool folded = shut_.count(c) > 0;
    line("cat", c, "!", json(), Table::Cell((folded ? "+ " : "- ") + c, BLUE), Table::Cell());
    if (folded) continue;
    auto& list = cats[c];
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry* a, const Entry* b) { return a->name < b->name; });
    for (const Entry* e : list) value_line("prop", *e);
  }
  if (sel < Things::ENT) {
    std::string joined;
    for (const std::string& g : d.tags) joined += (joined.empty() ? "" : ", ") + g;
    // Without the VM or full access the tags were never asked for, so the text says so instead of
    // claiming there are none.
    if (joined.empty()) joined = vm || full() ? "none" : "only with DEV=1";
    line("cat", "Tags", "!", json(), Table::Cell("Tags", BLUE), Table::Cell(joined, TEXT));
    std::vector<Entry> atts;
    for (auto& [k, v] : d.atts.items())
      if (has(k, wanted)) atts.push_back({k, "", v, true, false});
    std::sort(atts.begin(), atts.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    line("cat", "Attributes", "!", json(), Table::Cell("Attributes", BLUE),
         Table::Cell(atts.empty() ? "none" : "", DIM));
    for (const Entry& e : atts) value_line("att", e);
  }
  // Rebuilt from the lines just made, so properties filtered out or folded away are forgotten
  // rather than compared with an old text later.
  was.clear();
  for (const Line& l : out)
    if (l.kind == "prop" || l.kind == "att") was[l.key()] = l.right.text;
  lines = std::move(out);
  if (lines.size() != line_count_) {
    line_count_ = lines.size();
    if (sheet) sheet->set_count(int(lines.size()));
  }
}

void Explorer::sheet_click(int i, float x, bool twice) {
  if (i < 0 || i >= int(lines.size())) return;
  if (sheet) sheet->sel = i;
  // A copy, because fill() replaces the vector this line lives in.
  const Line l = lines[std::size_t(i)];
  if (l.kind == "path") {
    if (twice) {
      const std::string p = l.value.is_string() ? l.value.get<std::string>() : "";
      Clipboard::set(p);
      if (dev) dev->say("Copied: " + p);
    }
    return;
  }
  if (l.kind == "cat") {
    // These two headings share the kind "cat" but cannot be folded.
    if (l.name == "Tags" || l.name == "Attributes") return;
    // erase() returns 0 when the category was not folded, and only then is it inserted, so each
    // click toggles it.
    if (!shut_.erase(l.name)) shut_.insert(l.name);
    fill();
    return;
  }
  if (l.kind != "prop" && l.kind != "att") return;
  if (!twice) return;
  if (read_only(l.type)) {
    if (dev) dev->say(l.name + " is read only");
    return;
  }
  if (!editable(dev ? dev->selected : 0)) return;
  // A double click on the value half flips a Bool without opening the editor; on the name half it
  // falls through to begin(). A null value counts as not true and sends "true". Without full
  // access begin() shows the READ_ONLY message.
  if (l.kind == "prop" && l.type == "Bool" && x > float(VALUE_AT) * cw && full()) {
    send(l, l.value == true ? "false" : "true");
    return;
  }
  begin(i);
}

// ---------------------------------------------------------------------------------------------
// The editor

void Explorer::begin(int i, const std::string& kind) {
  if (!full()) {
    if (dev) dev->say(READ_ONLY);
    return;
  }
  Things* t = model();
  if (!t || !editor || !sheet) return;
  // A negative index means a new tag or attribute: the field then takes the full width on the
  // first row, and kind tells commit() how to read the text.
  const bool adding = i < 0;
  if (!adding && i >= int(lines.size())) return;
  editing = adding ? -1 : i;
  editing_kind = adding ? kind : lines[std::size_t(i)].kind;
  const float from = adding ? 0 : float(VALUE_AT) * cw;
  const int row = adding ? 0 : i - sheet->top;
  const float y = ROW + float(std::max(row, 0)) * ROW;
  editor->set_position({from, y});
  editor->set_size({std::max(sheet->size().x - from, 4 * cw), ROW + 3});
  if (adding) {
    editor->placeholder = kind == "+tag" ? "tag, or -tag to take it off" : "name = value";
    editor->set_text("");
  } else {
    const Line& l = lines[std::size_t(i)];
    editor->placeholder = bare(l.type);
    editor->set_text(t->write(l.value));
  }
  editor->set_caret(editor->text().size());
  editor->set_visible(true);
  editor->grab_focus();
  // Cancels a close still pending from an earlier edit, which tick() would otherwise carry out on
  // this one.
  closing_ = false;
  item_names.clear();
  items->set_visible(false);
  if (!adding) {
    const std::string type = bare(lines[std::size_t(i)].type);
    // The five characters of "Enum." are cut, leaving the bare name of the enum to look up.
    if (type.rfind("Enum.", 0) == 0) item_names = t->enum_items(type.substr(5));
  }
  if (!item_names.empty()) {
    const int shown = std::min(int(item_names.size()), LIST_ROWS);
    const float tall = float(shown) * ROW;
    float below = y + ROW + 3;
    // When the list would run past the bottom of the sheet it goes above the edited line instead,
    // but not higher than the sheet's top.
    if (below + tall > sheet->size().y) below = std::max(y - tall, 0.0f);
    items->set_position({from, below});
    items->set_size({editor->size().x, tall});
    items->set_count(int(item_names.size()));
    items->set_visible(true);
  }
}

void Explorer::close_editor() {
  closing_ = false;
  if (editor) {
    if (editor->has_focus()) editor->release_focus();
    editor->set_visible(false);
  }
  if (items) items->set_visible(false);
  editing = -1;
}

void Explorer::commit(const std::string& text) {
  // Both are copied first, because close_editor() sets editing back to -1.
  const int at = editing;
  const std::string kind = editing_kind;
  close_editor();
  const Id sel = dev ? dev->selected : 0;
  if (kind == "+tag") {
    // "-door" takes the tag door off, "door" puts it on. Blanks are trimmed after the minus is
    // cut, so "- door" works too, and a lone "-" sends nothing.
    const bool off = !text.empty() && text[0] == '-';
    const std::string tag = trim(off ? std::string_view(text).substr(1) : std::string_view(text));
    if (!tag.empty()) spawn(tag_change(sel, tag, !off), this);
    return;
  }
  if (kind == "+att") {
    // The first "=" splits the text: "a = b=c" gives the name a and the value "b=c". Without one,
    // the whole text is the name and the value is empty.
    const auto eq = text.find('=');
    const std::string name = trim(std::string_view(text).substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : trim(std::string_view(text).substr(eq + 1));
    if (name.empty()) return;
    Line l;
    l.kind = "att";
    l.name = name;
    send(l, value);
    return;
  }
  // Also catches an editing index of -1 whose kind is neither of the two above.
  if (at < 0 || at >= int(lines.size())) return;
  send(lines[std::size_t(at)], text);
}

void Explorer::send(const Line& l, const std::string& text) {
  Things* t = model();
  const Id sel = dev ? dev->selected : 0;
  if (!t || !dev) return;
  // The result holds either the value read or, at index 1, the reason it could not be read; in
  // that case the reason is shown and no request is made.
  auto read = t->read(bare(l.type), text, l.value);
  if (read.index() == 1) {
    dev->say(l.name + ": " + std::get<1>(read));
    return;
  }
  const json value = std::get<0>(read);
  json request =
      l.kind == "att" ? Things::att_request(sel, l.name, value) : Things::set_request(sel, l.name, value);
  spawn(send_request(std::move(request), l.name), this);
}

// ---------------------------------------------------------------------------------------------
// Requests

Task<void> Explorer::send_request(json request, std::string) {
  DevHost* d = dev;
  auto job = d->ask(std::move(request));
  const json reply = co_await job;
  // Success is silent: the new value shows up when a later fill() reads it from the model.
  if (!reply.value("ok", false)) d->say(reply.value("why", std::string("The server did not answer")));
}

Task<void> Explorer::ask_tags(Id id) {
  auto job = dev->ask(Things::get_request(id));
  const json reply = co_await job;
  // The selection may have moved while the reply was on its way; its tags would then be listed
  // under the wrong thing.
  if (!reply.value("ok", false) || !dev || dev->selected != id) co_return;
  tags.clear();
  if (auto r = reply.find("r"); r != reply.end() && r->contains("tags") && (*r)["tags"].is_array())
    for (const json& g : (*r)["tags"])
      if (g.is_string()) tags.push_back(g.get<std::string>());
  tags_of = id;
  fill();
}

Task<void> Explorer::tag_change(Id id, std::string tag, bool on) {
  auto job = dev->ask(Things::tag_request(id, tag, on));
  const json reply = co_await job;
  if (!reply.value("ok", false)) {
    dev->say(reply.value("why", std::string("The server did not answer")));
    co_return;
  }
  // The change itself has been made by now; only the display is skipped when another thing is
  // selected.
  if (dev->selected != id) co_return;
  tags.clear();
  const json& r = reply["r"];
  if (r.contains("tags") && r["tags"].is_array())
    for (const json& g : r["tags"])
      if (g.is_string()) tags.push_back(g.get<std::string>());
  tags_of = id;
  fill();
}

Task<void> Explorer::remove(Id id) {
  auto job = dev->ask(Things::del_request(id));
  const json reply = co_await job;
  if (!reply.value("ok", false)) dev->say(reply.value("why", std::string("The server did not answer")));
}

Task<void> Explorer::read_script() {
  VmLook* vm = adapter();
  if (!vm || !readable || !full()) co_return;
  const Id id = dev->selected;
  auto job = dev->ask(json{{"do", "hi"}});
  // The server is asked first, and the source is fetched only after an ok reply.
  const json reply = co_await job;
  if (!reply.value("ok", false)) {
    dev->say(reply.value("why", std::string("The server did not answer")));
    co_return;
  }
  // Everything checked before the wait may have changed during it: the panel shut, another thing
  // selected, or the VM's adapter replaced, which would leave vm pointing at the old one.
  if (!visible() || dev->selected != id || adapter() != vm) co_return;
  const std::optional<json> s = vm->sheet(id);
  const json source = vm->ask("look_source", json::array({id}));
  if (!s || !s->is_array() || s->empty() || !source.is_string()) {
    dev->say(NO_SCRIPT);
    co_return;
  }
  if (auto* reader = dynamic_cast<Reader*>(dev->open("source")))
    reader->show_script((*s)[0].is_string() ? (*s)[0].get<std::string>() : "", source.get<std::string>());
}

// ---------------------------------------------------------------------------------------------
// Life

void Explorer::opened() {
  // due_ lets the next tick do its slow part without waiting for FILL_S; stale asks it to rebuild
  // the tree.
  stale = true;
  due_ = true;
}

void Explorer::shut() {
  // Cleared before bars(), so the buttons are redone for a state with no readable script.
  readable = false;
  bars();
  close_editor();
  rows.clear();
  deep.clear();
  if (tree) tree->set_count(0);
  lines.clear();
  line_count_ = 0;
  filled_for_ = 0;
  if (sheet) sheet->set_count(0);
  was.clear();
  flash.clear();
  if (dev) dev->select(0);
}

void Explorer::tick(double dt) {
  // This and the next steps run on every tick, as they follow resizing, scrolling and focus; the
  // rest waits for FILL_S.
  if (split) split->set_vertical(size().x < STACK_BELOW);
  if (hunting) hunt();
  if (tree && tree->top != marked_top_) mark();
  if (closing_ && editor && !editor->has_focus()) {
    // While the pointer is over the open list the editor stays, so a click on an item that takes
    // the focus away can still reach it.
    const bool held = items && items->visible() && items->hovered();
    if (!held) close_editor();
  }
  slow += dt;
  if (slow < FILL_S && !due_) return;
  slow = 0;
  due_ = false;
  Things* t = model();
  const std::uint64_t ops = DevHost::tap ? DevHost::tap->dirty : 0;
  std::int64_t live = 0;
  if (t) {
    const std::int64_t players = t->live.players ? std::int64_t(t->live.players->size()) : 0;
    const std::int64_t ents = t->live.ents ? std::int64_t(t->live.ents->size()) : 0;
    // A figure compared only for equality, not a true count: 2 players, 30 entities and 500 parts
    // give 2000 + 30 + 500 = 2530.
    live = players * 1000 + ents + t->parts;
  }
  if (signature != std::pair{ops, live}) {
    signature = {ops, live};
    stale = true;
  }
  const double at = now();
  // The signature above does not cover the VM's tree, so with an adapter the rows are also retaken
  // by time.
  if (adapter() && at - built >= VM_STALE_MS) stale = true;
  // Larger trees are rebuilt less often: 10,000 rows wait 500 ms, 1,000 rows would give 50 and are
  // raised to 100, and 60,000 rows or more wait 3000.
  const double wait = std::clamp(double(tree ? tree->count() : 0) / 20.0, 100.0, 3000.0);
  // Search results are not overwritten by a rebuild; stale stays set meanwhile, so the tree
  // catches up once the search ends.
  if (stale && !found && at - built > wait) rebuild();
  if (dev && dev->selected) fill();
  if (dev && dev->allowed != access_) bars();
  std::string note;
  if (found) {
    note = std::to_string(tree ? tree->count() : 0) + " found";
    if (searching || hunting) note += " ...";
  } else if (adapter()) {
    note = "this client";
  } else if (t && t->ready) {
    std::int64_t n = 0;
    if (t->live.tree) n = std::int64_t(t->live.tree->all.size());
    note = std::to_string(n) + " instances, " + std::to_string(t->parts) + " parts in the map";
  } else {
    note = "loading the map's parts";
  }
  if (!full()) note += "   read only";
  set_note(std::move(note));
}

}  // namespace kiv
