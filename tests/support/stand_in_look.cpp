/*
 * Keeps a small tree of instances in memory and answers named requests about it in JSON. `run`
 * picks the answer by the request's name, `take` applies a batch of changes and `make` adds a
 * single instance, all on the same `things`. Each Thing holds its parent's id, with 0 for the top,
 * so children are found by scanning. The view's state lasts between calls: look_find starts a
 * search, repeated look_hunt calls carry it on, and look_rows lists either its finds or the
 * unfolded tree.
 */
#include "support/stand_in_look.h"

#include <algorithm>
#include <cctype>

namespace kiv {

namespace {

using json = nlohmann::json;

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for the negative values that bytes above 127 can have
  // as plain char.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing argument reads as null, so callers need no length check. The null is static because a
// reference to it is returned.
const json& arg(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

// Guards the conversions to ids and counts: 3 passes, while 3.0 and "3" do not.
bool whole(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

StandInLook::StandInLook() {
  auto add = [this](Id id, Id parent, std::string name, std::string cls) -> Thing& {
    Thing& t = things[id];
    t.id = id;
    t.parent = parent;
    t.name = std::move(name);
    t.cls = std::move(cls);
    // The name is kept twice: sheets show the property, while paths and searches read `name`.
    // Whatever renames an instance has to change both.
    t.props["Name"] = t.name;
    return t;
  };
  add(1001, 0, "Workspace", "Workspace");
  Thing& base = add(1002, 1001, "Baseplate", "Part");
  base.part = true;
  base.size[0] = 512, base.size[1] = 20, base.size[2] = 512;
  // Taking `at` as the centre, a plate 20 high at -10 has its top at y = 0, and the door, 7 high
  // at 3.5, stands on it.
  base.at[1] = -10;
  add(1003, 1001, "House", "Model");
  Thing& door = add(1004, 1003, "Door", "Part");
  door.part = true;
  door.size[0] = 4, door.size[1] = 7, door.size[2] = 1;
  door.at[0] = 10, door.at[1] = 3.5, door.at[2] = -6;
  door.props["Anchored"] = true;
  door.attrs["Health"] = 80;
  door.tags = {"Openable"};
  add(1005, 0, "ReplicatedStorage", "ReplicatedStorage");
  add(1006, 1005, "Shared", "ModuleScript");
  add(1007, 0, "StarterPlayer", "StarterPlayer");
  add(1008, 1007, "StarterPlayerScripts", "StarterPlayerScripts");
  add(1009, 1008, "Hello", "LocalScript").source = HELLO;
}

std::vector<StandInLook::Id> StandInLook::kids(Id parent) const {
  std::vector<Id> out;
  for (auto& [id, t] : things)
    if (t.parent == parent) out.push_back(id);
  // A class without a weight counts as 0, so a negative weight puts a class ahead of it. The
  // stable sort leaves equal weights in the order of `things`.
  auto weight = [this](Id id) {
    auto it = order.find(things.at(id).cls);
    return it == order.end() ? 0.0 : it->second;
  };
  std::stable_sort(out.begin(), out.end(), [&](Id a, Id b) { return weight(a) < weight(b); });
  return out;
}

// Goes depth first, so an unfolded instance is followed at once by its children. With 1001 and
// 1003 open, Workspace has depth 0, House 1 and Door 2.
void StandInLook::visible(Id parent, int depth, std::vector<std::pair<Id, int>>& out) const {
  for (Id id : kids(parent)) {
    out.emplace_back(id, depth);
    auto it = open_.find(id);
    if (it != open_.end() && it->second) visible(id, depth + 1, out);
  }
}

std::vector<std::pair<StandInLook::Id, int>> StandInLook::listed() const {
  std::vector<std::pair<Id, int>> out;
  if (searching_) {
    for (Id id : found_) out.emplace_back(id, 0);
  } else {
    visible(0, 0, out);
  }
  return out;
}

// Climbs by parent id until `things` has no such id, putting each name in front: 1004 gives
// "Workspace.House.Door".
std::string StandInLook::path(Id id) const {
  std::string out;
  for (auto it = things.find(id); it != things.end(); it = things.find(it->second.parent))
    out = out.empty() ? it->second.name : it->second.name + "." + out;
  return out;
}

// The answer is read by position: path, class, number of children, parent, properties, attributes,
// tags, and whether there is a source. An unknown id gives null.
json StandInLook::sheet(Id id) const {
  auto it = things.find(id);
  if (it == things.end()) return nullptr;
  const Thing& t = it->second;
  json props = json::array();
  for (auto& [name, value] : t.props) {
    // The type is told from the JSON value alone: every number is Float64, and whatever is neither
    // bool nor number is String, null included.
    std::string type = value.is_boolean() ? "Bool" : value.is_number() ? "Float64" : "String";
    props.push_back(json::array({name, type, value, true, name == "ClassName", false}));
  }
  json tags = json::array();
  for (auto& tag : t.tags) tags.push_back(tag);
  return json::array({path(id), t.cls, kids(id).size(), t.parent > 0 ? t.parent : 0, props, t.attrs, tags,
                      !t.source.empty()});
}

// Both success and failure answer with `ok`, `why` and `r`; the failures return before anything is
// changed.
json StandInLook::edit(const json& request) {
  auto fail = [](std::string why) { return json{{"ok", false}, {"why", std::move(why)}, {"r", nullptr}}; };
  if (!request.is_object() || !request.contains("id") || !whole(request["id"])) return fail("no id");
  auto it = things.find(request["id"].get<Id>());
  if (it == things.end()) return fail("no such instance");
  Thing& t = it->second;
  std::string what = request.value("do", "");
  std::string key = request.contains("k") && request["k"].is_string() ? request["k"].get<std::string>() : "";
  json value = request.contains("v") ? request["v"] : json();
  if (what == "set") {
    if (key.empty() || key == "ClassName") return fail("cannot set that");
    t.props[key] = value;
    // A Name that is not a string is stored as a property but leaves `name` as it was.
    if (key == "Name" && value.is_string()) t.name = value.get<std::string>();
    return json{{"ok", true}, {"why", ""}, {"r", {{"v", value}}}};
  }
  if (what == "att") {
    if (key.empty()) return fail("no attribute name");
    if (value.is_null())
      t.attrs.erase(key);
    else
      t.attrs[key] = value;
    return json{{"ok", true}, {"why", ""}, {"r", {{"v", value}}}};
  }
  // Both answer with the tags as they now stand. Adding a tag twice or removing an absent one
  // changes nothing and still succeeds.
  if (what == "tag" || what == "get") {
    if (what == "tag") {
      std::string tag = request.value("tag", "");
      bool on = request.value("on", false);
      auto at = std::find(t.tags.begin(), t.tags.end(), tag);
      if (on && at == t.tags.end() && !tag.empty()) t.tags.push_back(tag);
      if (!on && at != t.tags.end()) t.tags.erase(at);
    }
    return json{{"ok", true}, {"why", ""}, {"r", {{"tags", t.tags}}}};
  }
  if (what == "del") {
    std::vector<Id> gone{t.id};
    // `gone` grows while it is walked, hence the index: push_back may invalidate iterators.
    // Children join behind their parents, so deleting 1003 gathers 1003 and 1004, and erasing
    // waits until the whole subtree is known.
    for (std::size_t i = 0; i < gone.size(); ++i)
      for (Id k : kids(gone[i])) gone.push_back(k);
    for (Id g : gone) things.erase(g);
    return json{{"ok", true}, {"why", ""}, {"r", nullptr}};
  }
  return fail("unknown request");
}

// Depth 0 lists just the children of `top`, and each further step goes one level down. `limit`
// counts the rows of the whole walk, since all levels write to the same `out`.
json StandInLook::tree(Id top, int depth, int limit) const {
  json out = json::array();
  struct Walk {
    const StandInLook& look;
    int most_depth;
    int limit;
    json& out;
    void go(Id parent, int d) {
      for (Id id : look.kids(parent)) {
        if (int(out.size()) >= limit) return;
        const Thing& t = look.things.at(id);
        out.push_back(json::array({d, id, t.name, t.cls, look.kids(id).size()}));
        if (d < most_depth) go(id, d + 1);
      }
    }
  } walk{*this, depth, limit, out};
  walk.go(top, 0);
  return out;
}

void StandInLook::take(const json& ops) {
  if (!ops.is_array()) return;
  for (const json& op : ops) {
    // A malformed operation is skipped and the rest of the batch still applies.
    if (!op.is_array() || op.size() < 2 || !op[0].is_string() || !whole(op[1])) continue;
    const std::string what = op[0].get<std::string>();
    const Id id = op[1].get<Id>();
    if (what == "new" && op.size() >= 4 && op[2].is_string()) {
      Thing& t = things[id];
      // An id already in use starts over with nothing left of its old properties, tags or source.
      // Its children stay, as they refer to it by id.
      t = Thing{};
      t.id = id;
      t.cls = op[2].get<std::string>();
      // The game root (1) is nobody's instance: its children stand at the top.
      t.parent = whole(op[3]) && op[3].get<Id>() > 1 ? op[3].get<Id>() : 0;
      t.name = t.cls;
      if (op.size() > 4 && op[4].is_object())
        for (auto& [k, v] : op[4].items()) t.props[k] = v;
      if (auto n = t.props.find("Name"); n != t.props.end() && n->second.is_string())
        t.name = n->second.get<std::string>();
      // Brings the two names into line: without a string Name among the given properties, the
      // class name replaces whatever was there.
      t.props["Name"] = t.name;
      // Any class with "Part" in its name counts, such as "MeshPart"; look_box answers for these
      // alone.
      t.part = t.cls.find("Part") != std::string::npos;
      continue;
    }
    auto it = things.find(id);
    if (it == things.end()) continue;
    Thing& t = it->second;
    if (what == "src" && op.size() >= 3 && op[2].is_string()) {
      t.source = op[2].get<std::string>();
    } else if (what == "set" && op.size() >= 3 && op[2].is_string()) {
      const std::string key = op[2].get<std::string>();
      // A missing value or null removes the property; removing Name leaves `name` unchanged.
      if (op.size() < 4 || op[3].is_null())
        t.props.erase(key);
      else
        t.props[key] = op[3];
      if (key == "Name" && op.size() >= 4 && op[3].is_string()) t.name = op[3].get<std::string>();
    } else if (what == "par" && op.size() >= 3 && whole(op[2])) {
      t.parent = op[2].get<Id>();
    } else if (what == "del") {
      // Goes through `edit` so that the descendants go too. `t` refers to an erased entry
      // afterwards.
      json del = {{"do", "del"}, {"id", id}};
      edit(del);
    }
  }
}

StandInLook::Id StandInLook::make(const std::string& cls, Id parent) {
  const Id id = next_++;
  Thing& t = things[id];
  t.id = id;
  t.parent = parent;
  t.cls = cls;
  t.name = cls;
  t.props["Name"] = cls;
  return id;
}

// Unknown requests answer null, as do several known ones when an argument has the wrong type.
json StandInLook::run(std::string_view name, const json& args) {
  const json& a0 = arg(args, 0);
  if (name == "look_rows") {
    if (!whole(a0) || !whole(arg(args, 1))) return nullptr;
    auto rows = listed();
    // Negative numbers become 0 first; converted to unsigned as they are, they would turn huge.
    std::size_t from = std::size_t(std::max<Id>(0, a0.get<Id>()));
    std::size_t n = std::size_t(std::max<Id>(0, arg(args, 1).get<Id>()));
    // One flat array: the count of all rows, then six values for each row asked for. Two rows out
    // of three give 13 values, the first being 3; a start past the end gives just the count.
    json out = json::array({rows.size()});
    for (std::size_t i = from; i < rows.size() && i < from + n; ++i) {
      const Thing& t = things.at(rows[i].first);
      auto it = open_.find(t.id);
      int flags = (it != open_.end() && it->second) ? 2 : 0;
      for (json v : {json(t.id), json(rows[i].second), json(t.name), json(t.cls), json(kids(t.id).size()),
                     json(flags)})
        out.push_back(std::move(v));
    }
    return out;
  }
  if (name == "look_find") {
    // An empty or non-string query ends the search, and look_rows shows the tree again.
    query_ = a0.is_string() ? lower(a0.get<std::string>()) : "";
    searching_ = !query_.empty();
    found_.clear();
    pending_.clear();
    // The ids are fixed here: instances added later are not searched, and look_hunt passes over
    // those deleted meanwhile.
    if (searching_)
      for (auto& [id, t] : things) pending_.push_back(id);
    return nullptr;
  }
  if (name == "look_hunt") {
    if (!searching_) return nullptr;
    // A few instances a call, so that a search visibly goes on over several frames.
    int budget = whole(a0) ? std::max(1, a0.get<int>()) : 1;
    while (budget-- > 0 && !pending_.empty()) {
      Id id = pending_.front();
      pending_.erase(pending_.begin());
      auto it = things.find(id);
      if (it != things.end() && lower(it->second.name).find(query_) != std::string::npos)
        found_.push_back(id);
    }
    // The finds so far, and whether the search is over. Nine instances at 4 a call take three
    // calls: 4, 4 and 1.
    return json::array({found_.size(), pending_.empty()});
  }
  if (name == "look_open") {
    // Just a JSON true unfolds; a missing argument or the number 1 folds.
    if (whole(a0) && things.count(a0.get<Id>())) open_[a0.get<Id>()] = arg(args, 1) == true;
    return nullptr;
  }
  if (name == "look_fold") {
    open_.clear();
    return nullptr;
  }
  if (name == "look_reveal") {
    if (!whole(a0) || !things.count(a0.get<Id>())) return -1;
    // Unfolds the ancestors but not the instance itself. The answer is its row in the current
    // list, so during a search it is -1 unless the instance has been found.
    for (Id p = things.at(a0.get<Id>()).parent; things.count(p); p = things.at(p).parent) open_[p] = true;
    auto rows = listed();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].first == a0.get<Id>()) return i;
    return -1;
  }
  if (name == "look_sheet") return whole(a0) ? sheet(a0.get<Id>()) : json();
  if (name == "look_box") {
    if (!whole(a0)) return nullptr;
    auto it = things.find(a0.get<Id>());
    if (it == things.end() || !it->second.part) return nullptr;
    const Thing& t = it->second;
    // The position, then the nine numbers of an identity rotation, as a Thing's turn is not kept
    // here.
    return json::array({json::array({t.at[0], t.at[1], t.at[2], 1, 0, 0, 0, 1, 0, 0, 0, 1}),
                        json::array({t.size[0], t.size[1], t.size[2]})});
  }
  if (name == "look_source") {
    if (!whole(a0)) return nullptr;
    auto it = things.find(a0.get<Id>());
    if (it == things.end() || it->second.source.empty()) return nullptr;
    return it->second.source;
  }
  if (name == "look_at") {
    if (!a0.is_string()) return nullptr;
    // The path must match exactly, case included; of several instances with the same path the
    // first in `things` is taken.
    for (auto& [id, t] : things)
      if (path(id) == a0.get<std::string>()) return id;
    return nullptr;
  }
  if (name == "look_part") return nullptr;  // no baked map streams into the stand-in
  if (name == "look_order") {
    // Weights are merged: classes not named here keep the ones they had.
    if (a0.is_object())
      for (auto& [cls, w] : a0.items())
        if (w.is_number()) order[cls] = w.get<double>();
    return nullptr;
  }
  if (name == "look_edit") return edit(a0);
  if (name == "look_tree") {
    // By default the walk starts at the top, goes no deeper than the first level and stops at 400
    // rows.
    Id top = whole(a0) ? a0.get<Id>() : 0;
    int depth = whole(arg(args, 1)) ? arg(args, 1).get<int>() : 0;
    int limit = whole(arg(args, 2)) ? arg(args, 2).get<int>() : 400;
    return tree(top, depth, limit);
  }
  // Resets the search and the unfolding; the instances and the class weights stay.
  if (name == "look_shut") {
    searching_ = false;
    found_.clear();
    pending_.clear();
    open_.clear();
    return nullptr;
  }
  return nullptr;
}

}  // namespace kiv
