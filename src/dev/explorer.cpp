/*
 * Shows the world as a foldable tree above a property sheet, with a search that replaces the tree
 * by its hits. The rows come from two sources joined end to end: first those of the VmLook
 * adapter, which keeps its own fold state, then the ids in rows with their depths in deep. Folding
 * changes open_ or asks the adapter, and rebuild lists the rows again. Selections go through
 * dev->select, and the callback that start leaves in dev->chosen brings them to reveal, which
 * refills the sheet and scrolls to the row.
 */
#include "dev/explorer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/icons.h"
#include "dev/look.h"
#include "dev/query.h"
#include "dev/reader.h"
#include "dev/search.h"
#include "dev/tap.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/canvas_layer.h"
#include "platform/clipboard.h"
#include "platform/json_in.h"

namespace kiv {

using nlohmann::json;
using Id = Explorer::Id;

const std::vector<std::string> Explorer::FIRST = {"Data",     "Appearance", "Transform", "Pivot",
                                                  "Behavior", "Collision",  "Part",      "Assembly"};

namespace {

constexpr int FOLDER_FLAG = 4, OPEN_FLAG = 2, DIM_FLAG = 1;
constexpr std::int64_t NO_WEIGHT = 3000;

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

Explorer::Explorer() : Panel_() {
  set_name("Explorer");
  dock = "right";
  wide_ = WIDE;
}

Explorer::~Explorer() = default;

double Explorer::now() const { return clock_ms ? clock_ms() : Main::ms(); }

Things* Explorer::model() const { return dev ? dev->things.get() : nullptr; }

// Null when there is no model, no look or a look that is not ok; callers then work on the local
// tree alone.
VmLook* Explorer::adapter() const {
  Things* t = model();
  return t && t->look && t->look->ok() ? t->look : nullptr;
}

bool Explorer::full() const { return dev && dev->allowed == "yes"; }

int Explorer::vm_count() const {
  VmLook* vm = adapter();
  return vm ? std::max(vm->count, 0) : 0;
}

// ---------------------------------------------------------------------------------------------
// Controls

void Explorer::start() {
  title = "Explorer";
  search = box->add<Field>(Query::HINT);
  search->expand_h = true;
  buttons = box->add<Bar>();
  split = box->add<BoxContainer>(true, "Split");
  split->constant_overrides["separation"] = SPLIT_GAP;
  split->expand_h = split->expand_v = true;
  tree = split->add<Table>(std::vector<Table::Col>{{"Name", 0}, {"Class", 15}, {"Id", 9, true}},
                           [this](int i) { return tree_cells(i); });
  tree->icon = [this](CanvasLayer& layer, int i, float y) { tree_icon(layer, i, y); };
  auto* lower = split->add<BoxContainer>(true, "Lower");
  lower->constant_overrides["separation"] = 2;
  lower->expand_h = lower->expand_v = true;
  tabs = lower->add<Bar>();
  filter = lower->add<Field>(FILTER_HINT);
  filter->expand_h = true;
  sheet = lower->add<Table>(std::vector<Table::Col>{{"Property", 22}, {"Value", 0}}, [this](int i) {
    if (i < 0 || i >= int(lines.size())) return std::vector<Table::Cell>{};
    return std::vector<Table::Cell>{lines[std::size_t(i)].left, lines[std::size_t(i)].right};
  });
  sheet->empty = EMPTY_SHEET;
  editor = sheet->add<Field>();
  editor->set_visible(false);
  items = sheet->add<Table>(std::vector<Table::Col>{{"", 0}}, [this](int i) {
    if (i < 0 || i >= int(item_names.size())) return std::vector<Table::Cell>{};
    return std::vector<Table::Cell>{Table::Cell(item_names[std::size_t(i)])};
  });
  items->head = false;
  items->set_visible(false);
  bars();

  search->changed.connect([this](const std::string& t) { searched(t); }, lifetime());
  search->submitted.connect(
      [this](const std::string&) {
        if (found && tree->count() > 0) select_row(0);
      },
      lifetime());
  filter->changed.connect([this](const std::string&) { fill(); }, lifetime());
  buttons->pressed.connect([this](const std::string& id) { press(id); }, lifetime());
  tabs->pressed.connect([this](const std::string& id) { press(id); }, lifetime());
  tree->picked.connect([this](int i, float x, UiEvent e) { tree_click(i, x, e.double_click); }, lifetime());
  tree->sorted.connect(
      [this](int column) {
        // A click on the Name heading flips name order on and off; a click on another column turns
        // it off.
        by_name = column == 0 && !by_name;
        tree->sort = by_name ? 0 : -1;
        tree->down = false;
        rebuild();
      },
      lifetime());
  sheet->picked.connect([this](int i, float x, UiEvent e) { sheet_click(i, x, e.double_click); }, lifetime());
  editor->submitted.connect([this](const std::string& t) { commit(t); }, lifetime());
  editor->left_.connect([this] { closing_ = true; }, lifetime());
  items->picked.connect(
      [this](int i, float, UiEvent) {
        if (i >= 0 && i < int(item_names.size())) commit(item_names[std::size_t(i)]);
      },
      lifetime());
  // dev->chosen is a plain list of callbacks without a lifetime argument, so the callback itself
  // has to test that this panel still exists.
  if (dev)
    dev->chosen.push_back([this, life = lifetime()](Id id) {
      if (!life.expired()) reveal(id);
    });
}

void Explorer::bars() {
  const bool f = full();
  std::vector<Bar::Item> top = {{"pick", "click selects", picking},
                                {"focus", "focus F"},
                                {"copy", "path"},
                                {"up", "parent"},
                                {"all", "fold"}};
  if (f) top.push_back({"del", "delete", false, BAD});
  if (buttons) buttons->fill(std::move(top));
  std::vector<Bar::Item> low;
  if (readable && f) low.push_back({"source", "source", false, BLUE});
  low.push_back({"changed", "only changed", changed_only});
  if (f) {
    low.push_back({"tagplus", "+ tag"});
    low.push_back({"attplus", "+ attribute"});
  }
  if (tabs) tabs->fill(std::move(low));
  access_ = dev ? dev->allowed : "";
}

void Explorer::press(const std::string& id) {
  Things* t = model();
  const Id sel = dev ? dev->selected : 0;
  if (id == "pick") {
    picking = !picking;
  } else if (id == "focus") {
    if (dev && sel) dev->focus(sel);
  } else if (id == "copy") {
    if (t && sel) {
      const std::string p = t->path(sel);
      Clipboard::set(p);
      dev->say("Copied: " + p);
    }
  } else if (id == "up") {
    if (t && sel)
      if (Id up = t->parent(sel); up != 0) dev->select(up);
  } else if (id == "all") {
    // Both parts of the tree are folded: open_ for the own rows, look_fold for the adapter's. The
    // rows are not rebuilt here; stale and due_ are raised for it.
    open_.clear();
    if (VmLook* vm = adapter()) vm->ask("look_fold");
    stale = true;
    due_ = true;
  } else if (id == "del") {
    if (full() && editable(sel)) spawn(remove(sel), this);
  } else if (id == "source") {
    spawn(read_script(), this);
  } else if (id == "changed") {
    changed_only = !changed_only;
    fill();
  } else if (id == "tagplus" || id == "attplus") {
    if (editable(sel)) begin(-1, id == "tagplus" ? "+tag" : "+att");
  }
  bars();
}

// ---------------------------------------------------------------------------------------------
// Rules

bool Explorer::natural_less(const std::string& a, const std::string& b) {
  // Walks both strings together: runs of digits are compared as numbers, everything else character
  // by character without case. "Part2" comes before "Part10" because its run is shorter.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (std::isdigit(x) && std::isdigit(y)) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Leading zeros do not count; a longer run of significant digits is the larger number.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // The run lengths decide first, so no number is parsed and none can overflow: "007" is cut
      // to "7" and comes before "10". At least one digit is kept, so "000" counts as 0.
      if (ie - is != je - js) return ie - is < je - js;
      if (int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c < 0;
      // Equal numbers are skipped as whole runs, each in its own length: "a01" and "a1" end level
      // and count as equal.
      i = ie, j = je;
      continue;
    }
    const int lx = std::tolower(x), ly = std::tolower(y);
    if (lx != ly) return lx < ly;
    ++i, ++j;
  }
  // The one with fewer characters left comes first, so "Part" precedes "Part2".
  return a.size() - i < b.size() - j;
}

std::vector<Id> Explorer::ordered(const Things& things, const std::vector<Id>& kids, bool by_name) {
  if (kids.size() < 2 || (!by_name && kids[0] >= Things::ENT)) return kids;
  std::vector<std::pair<std::string, Id>> keyed;
  keyed.reserve(kids.size());
  for (Id k : kids) {
    std::string key = Query::lower(things.title(k));
    if (!by_name) {
      // The class weight goes in front of the lower-case title: weight 5 and "Part" give
      // "00005part". A class without an entry in things.order gets NO_WEIGHT.
      auto w = things.order.find(things.cls(k));
      char digits[32];
      std::snprintf(digits, sizeof digits, "%05lld",
                    static_cast<long long>(w == things.order.end() ? NO_WEIGHT : w->second));
      key = digits + key;
    }
    keyed.emplace_back(std::move(key), k);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return natural_less(x.first, y.first); });
  std::vector<Id> out;
  out.reserve(keyed.size());
  for (auto& [key, id] : keyed) out.push_back(id);
  return out;
}

std::string Explorer::name_cell(const Row& r) {
  // Two spaces per level plus 5 for the arrow and icon that tree_icon paints: depth 2 gives 9. The
  // step must match the 2 * depth in tree_icon and tree_click.
  std::string out(std::size_t(2 * r.depth + 5), ' ');
  out += r.title;
  if (r.kids > 0) out += "  " + std::to_string(r.kids);
  return out;
}

Color Explorer::name_colour(const Things& things, const Row& r) {
  if (r.flags & DIM_FLAG) return FAINT;
  if (r.id >= Things::ENT && !things.is_map(r.id) && !(r.id >= Things::MAP && r.id < Things::GROUP))
    return BLUE;
  if (r.flags & FOLDER_FLAG) return DIM;
  return TEXT;
}

bool Explorer::editable(Id id) const {
  Things* t = model();
  if (!t || id <= 0 || id >= Things::ENT) return false;
  // With the adapter an existing id is enough; without it the id must lie below Things::VM and
  // have a node in the tree.
  if (adapter()) return t->exists(id);
  return id < Things::VM && t->node(id) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The tree

Explorer::Row Explorer::row_at(int i) const {
  Row r;
  // One index covers both sources: with 40 adapter rows, i = 39 is the adapter's last and i = 43
  // is rows[3]. An index out of range gives an unfilled Row, which callers know by id 0 and an
  // empty title.
  const int vmn = vm_count();
  if (i < 0) return r;
  if (i < vmn) {
    VmLook::Row v = adapter()->row(i);
    return {v.id, v.depth, v.name, v.cls, v.kids, v.flags};
  }
  const std::size_t own = std::size_t(i - vmn);
  Things* t = model();
  if (own >= rows.size() || !t) return r;
  r.id = rows[own];
  r.depth = deep[own];
  // rows keeps bare ids between rebuilds, so a thing may have vanished; its row stays as "(gone)"
  // and the other rows keep their index.
  const bool here = t->exists(r.id);
  r.title = here ? t->title(r.id) : "(gone)";
  r.cls = here ? t->cls(r.id) : "";
  r.kids = int(t->size(r.id));
  if (open_.count(r.id)) r.flags |= OPEN_FLAG;
  if (r.id >= Things::GROUP) r.flags |= FOLDER_FLAG;
  return r;
}

std::vector<Table::Cell> Explorer::tree_cells(int i) const {
  const Row r = row_at(i);
  if (r.id == 0 && r.title.empty()) return {};
  Things* t = model();
  const bool dim = r.flags & DIM_FLAG;
  const Color name = t ? name_colour(*t, r) : TEXT;
  return {Table::Cell(name_cell(r), name), Table::Cell(r.cls != r.title ? r.cls : "", dim ? FAINT : DIM),
          Table::Cell((r.flags & FOLDER_FLAG) || !t ? "" : t->code(r.id), FAINT)};
}

void Explorer::tree_icon(CanvasLayer& layer, int i, float y) const {
  const Row r = row_at(i);
  if (r.id == 0) return;
  const float x = PAD + float(r.depth) * 2 * cw;
  const auto lanes = tree->lanes();
  if (lanes.empty() || x + 4 * cw > lanes[0].second) return;
  // Search hits are a flat list, so no arrows are drawn, and tree_click does not fold then either.
  if (r.kids > 0 && !found) {
    const float cx = x + 4, cy = y + ROW / 2;
    if (r.flags & OPEN_FLAG)
      layer.add_polygon({{cx - 3.5f, cy - 2}, {cx + 3.5f, cy - 2}, {cx, cy + 2.5f}}, DIM);
    else
      layer.add_polygon({{cx - 2, cy - 3.5f}, {cx + 2.5f, cy}, {cx - 2, cy + 3.5f}}, DIM);
  }
  const Vec2 at{x + 2 * cw - 1, y + 2};
  if (r.flags & FOLDER_FLAG) {
    ClassIcons::paint(layer, at, 11, Icon{"folder", DIM}, false);
    return;
  }
  Things* t = model();
  ClassIcons::Classes classes;
  if (t)
    classes = [t](std::string_view cls) {
      ClassIcons::Known k;
      const Things::Flat& f = t->class_(std::string(cls));
      k.chain.assign(f.chain.begin(), f.chain.end());
      auto c = t->classes.find(std::string(cls));
      if (c != t->classes.end() && c->is_object() && c->contains("t")) k.tags = (*c)["t"].dump();
      return k;
    };
  ClassIcons::paint(layer, at, 11, ClassIcons::kind(r.cls, classes), r.flags & DIM_FLAG);
}

void Explorer::add_rows(Id id, int depth) {
  Things* t = model();
  rows.push_back(id);
  // Cut to DEEPEST before it is narrowed to a byte. Deeper rows share one indent, while the
  // recursion goes on with the true depth.
  deep.push_back(std::uint8_t(std::min(depth, DEEPEST)));
  if (!open_.count(id) || !t) return;
  for (Id k : ordered(*t, t->kids(id), by_name)) add_rows(k, depth + 1);
}

void Explorer::rebuild() {
  stale = false;
  built = now();
  Things* t = model();
  VmLook* vm = adapter();
  if (vm && tree) vm->rows(tree->top - 10, tree->fits() + 60, true);
  // During a search rows holds the hits, which must not be overwritten with the tree.
  if (!found && t) {
    rows.clear();
    deep.clear();
    const std::vector<Id> roots = t->roots();
    // With nothing open and no adapter, a first root below Things::ENT is opened; this is also why
    // it is open again after "fold".
    if (!vm && open_.empty() && !roots.empty() && roots[0] > 0 && roots[0] < Things::ENT)
      open_.insert(roots[0]);
    for (Id r : roots) add_rows(r, 0);
  }
  if (tree) tree->set_count(vm_count() + int(rows.size()));
  mark();
}

void Explorer::mark() {
  if (!tree) return;
  marked_top_ = tree->top;
  tree->sel = -1;
  const Id sel = dev ? dev->selected : 0;
  if (sel == 0) return;
  // Just the rows in view are searched, so a selected thing that is scrolled out leaves sel at -1;
  // marked_top_ tells for which top this result holds.
  for (int i = tree->top; i < tree->count() && i <= tree->top + tree->fits(); ++i)
    if (row_at(i).id == sel) {
      tree->sel = i;
      return;
    }
}

void Explorer::select_row(int i) {
  const Row r = row_at(i);
  if (r.id <= 0 || !dev) return;
  // dev->select leads back to reveal through dev->chosen. The flag makes reveal stop after
  // refilling the sheet, so a clicked row does not scroll the tree.
  refill_only_ = true;
  dev->select(r.id);
  refill_only_ = false;
  tree->sel = i;
}

void Explorer::tree_click(int i, float x, bool twice) {
  const Row r = row_at(i);
  if (r.id == 0 && r.title.empty()) return;
  if (twice && dev && r.id == dev->selected && full() && readable) {
    spawn(read_script(), this);
    return;
  }
  // Character cell of the click, counted from the row's indent: at depth 2, cell 5 gives 1. Cells
  // 0 and 1 are the arrow.
  const int column = int(std::floor((x - PAD) / cw)) - 2 * r.depth;
  if (!found && ((column >= 0 && column < 2) || twice)) {
    const bool open = !(r.flags & OPEN_FLAG);
    if (i < vm_count()) {
      adapter()->ask("look_open", json::array({r.id, open}));
    } else if (open) {
      open_.insert(r.id);
    } else {
      open_.erase(r.id);
    }
    rebuild();
    return;
  }
  if (r.id < 0) return;
  select_row(i);
  if (found && twice) {
    search->set_text("");
    // Called directly so that the tree is listed again before reveal looks for the row; a second
    // call with the same text returns at once.
    searched("");
    reveal(r.id);
  }
}

void Explorer::reveal(Id id) {
  if (!visible()) return;
  fill();
  if (refill_only_) return;
  Things* t = model();
  VmLook* vm = adapter();
  int index = -1;
  if (vm && id > 0 && id < Things::ENT) {
    const json at = vm->ask("look_reveal", json::array({id}));
    if (auto n = json_in::integer(at)) index = int(*n);
    stale = true;
  } else if (id != 0 && !found && t) {
    // Opens the ancestors up to the root, as an own row is listed only below open parents. stale
    // is raised just when one of them was closed, which saves a rebuild.
    for (Id up = t->parent(id); up != 0; up = t->parent(up)) {
      if (open_.insert(up).second) stale = true;
      if (open_.size() > 1000000) break;
    }
  }
  // Has to run before the find below, or a row under a newly opened parent is not in rows yet.
  if (stale) rebuild();
  if (index < 0) {
    const auto it = std::find(rows.begin(), rows.end(), id);
    if (it != rows.end()) index = vm_count() + int(it - rows.begin());
  }
  if (index >= 0 && tree) {
    tree->show_row(index);
    mark();
  } else if (tree) {
    tree->sel = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Search

void Explorer::searched(const std::string& raw) {
  const std::string text = trim(raw);
  const bool had = found;
  if (text == text_ && found == !text.empty()) return;
  text_ = text;
  found = !text.empty();
  stale = true;
  VmLook* vm = adapter();
  if (vm) vm->ask("look_find", json::array({text}));
  if (!found) {
    if (finder_) finder_->halt();
    searching = hunting = false;
    rebuild();
    if (had && dev && dev->selected) reveal(dev->selected);
    return;
  }
  searching = true;
  rows.clear();
  deep.clear();
  if (tree) tree->top = 0;
  if (vm) {
    hunting = true;
    // Old adapter rows are dropped before set_count below; hunt brings the new count step by step.
    vm->count = 0;
    vm->win.clear();
  }
  if (tree) tree->set_count(vm_count());
  if (model()) spawn(run_search(text), this);
}

// text is taken by value: the coroutine may go on after searched has returned, and its frame has
// to own the string.
Task<void> Explorer::run_search(std::string text) {
  Things* t = model();
  if (!t) co_return;
  // A Search is built on one Things, so a new model needs a new finder.
  if (!finder_ || finder_for_ != t) {
    finder_ = std::make_unique<Search>(*t, dev);
    finder_for_ = t;
  }
  auto report = [this, text](const std::vector<Id>& ids, bool complete) {
    // A report for an earlier text is dropped, so late results cannot replace those of the current
    // search.
    if (!found || text_ != text) return;
    rows = ids;
    deep.assign(rows.size(), 0);
    if (tree) tree->set_count(vm_count() + int(rows.size()));
    mark();
    searching = !complete;
  };
  auto job = finder_->find(text, report, Search::MOST, true);
  co_await job;
}

void Explorer::hunt() {
  VmLook* vm = adapter();
  if (!vm) {
    hunting = false;
    return;
  }
  // One step of the adapter's search, answered as a count and a done flag. Any other shape ends
  // the hunt, as does a lost adapter above.
  const json step = vm->ask("look_hunt", json::array({VmLook::HUNT}));
  if (!step.is_array() || step.size() < 2) {
    hunting = false;
    return;
  }
  if (auto n = json_in::integer(step[0]); n && int(*n) != vm->count) {
    vm->count = int(*n);
    // A new count means the cached window may no longer match the rows, so it is emptied.
    vm->win.clear();
    if (tree) tree->set_count(vm_count() + int(rows.size()));
    mark();
  }
  if (step[1].is_boolean() && step[1].get<bool>()) hunting = false;
}

}  // namespace kiv
