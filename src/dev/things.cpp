/*
 * Presents the running game's instances, entities, players, map parts and made-up groups as one
 * tree of numeric ids. The range an id falls in picks its source, and the navigation, title,
 * property and box methods test those ranges in turn. open fetches the developer files, fills the
 * class tables and part arrays and indexes the parts a slice at a time; shut clears them once
 * loading has finished. A VM adapter, when present and ok, also answers for instances the tree
 * does not hold. Callers walk with roots, kids and parent, and turn ids into text and back with
 * code, path and resolve.
 */
#include "dev/things.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dev/look.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/clock.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/scene_tree.h"
#include "scene/bodies.h"
#include "world/map_rows.h"
#include "world/world.h"

namespace kiv {

using json = nlohmann::json;
using Id = Things::Id;

namespace {

constexpr Id GAME = 1;  // the game root: never held by the tree
// Thirteen floats and six integers of 4 bytes each: 19 × 4 = 76 bytes per part.
constexpr std::size_t PART_BYTES = 76;
constexpr std::size_t FLOAT_SLOTS = 13;
constexpr std::size_t INT_SLOTS = 6;
// The developer files are small beside the map itself; a larger answer is refused by the fetch.
constexpr std::size_t FILE_MOST = std::size_t{256} << 20;

std::string dec(std::int64_t v) { return std::to_string(v); }

// An optional sign and digits only, within the 64-bit range.
std::optional<std::int64_t> integer_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // Eighteen digits stay below 10^18, which is under the 64-bit limit of about 9.2 × 10^18, so the
  // sum below needs no overflow check.
  if (i == t.size() || t.size() - i > 18) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
    v = v * 10 + (t[k] - '0');
  }
  return t[0] == '-' ? -v : v;
}

std::vector<std::string> texts_of(const json& head, const char* key) {
  std::vector<std::string> out;
  auto it = head.find(key);
  if (it == head.end() || !it->is_array()) return out;
  out.reserve(it->size());
  // A value that is neither text nor number still adds an empty entry, because map rows refer to
  // these lists by position and a dropped entry would shift the ones after it.
  for (const json& v : *it)
    out.push_back(v.is_string() ? v.get<std::string>() : v.is_number() ? number_text(v) : "");
  return out;
}

std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

Basis basis_of(float x, float y, float z, float w) {
  Quat q{x, y, z, w};
  const float len = std::sqrt(q.dot(q));
  // A zero, tiny or non-finite quaternion cannot be normalised, so it counts as no rotation. The
  // negated test catches NaN too.
  if (!(len > 1e-12f) || !std::isfinite(len)) return Basis{};
  return Basis::from_quat(q.normalized());
}

// The world-aligned bounds of a box, as centre and size.
std::pair<Vec3, Vec3> bounds(const Things::Box& b) {
  Vec3 half;
  for (int r = 0; r < 3; ++r) {
    const Vec3 row = b.at.basis.rows[r];
    // Each world axis takes the box's sizes weighted by the absolute entries of that row. A box of
    // 4 × 1 × 2 turned a quarter about y spans 2 × 1 × 4.
    const float e = std::abs(row.x) * b.size.x + std::abs(row.y) * b.size.y + std::abs(row.z) * b.size.z;
    (r == 0 ? half.x : r == 1 ? half.y : half.z) = e / 2;
  }
  // The pair is the low corner and the high corner, which gather merges with min and max.
  return {b.at.origin - half, b.at.origin + half};
}

json v3(float x, float y, float z) { return json::array({"v3", x, y, z}); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loading

Things::Things() = default;
// The pick body is freed by `shut` while the world lives; the model may outlive the main node.
Things::~Things() = default;

void Things::adopt(std::unique_ptr<VmLook> adapter) {
  own_look_ = std::move(adapter);
  look = own_look_.get();
}

std::optional<json> Things::vm_sheet(Id id) const {
  if (!look || !look->ok() || id <= 0 || id >= ENT) return std::nullopt;
  auto s = look->sheet(id);
  // Eight entries are demanded here so that callers can index the sheet without checking its
  // length: path at 0, class at 1, parent at 3, properties at 4.
  if (!s || !s->is_array() || s->size() < 8) return std::nullopt;
  return s;
}

Id Things::real(Id id) const {
  if (!look || !look->ok() || !is_map(id)) return id;
  const auto b = box(id);
  const Vec3 c = b ? b->at.origin : Vec3{};
  // The VM is asked for its own instance of a map row by row number and box centre. An answer that
  // is not a positive integer leaves the map id in place, so the caller gets an id either way.
  const json r = look->ask("look_part", json::array({id - MAP, c.x, c.y, c.z}));
  const auto v = json_in::integer(r);
  return v && *v > 0 ? Id(*v) : id;
}

Task<void> Things::open(Main& m) {
  main = &m;
  if (ready || busy) co_return;
  adopt(VmLook::of(&m));
  live.tree = m.dm;
  live.players = &m.players;
  live.ents = &m.ents;
  live.cars = &m.cars;
  // index_some reads live.rays to choose between solid and thin, so it has to be set before any
  // part is indexed.
  live.rays = Bodies::answers;
  busy = true;
  const auto explorer = co_await m.fetch("/dev/explorer.json", FILE_MOST);
  if (explorer) learn_explorer(*explorer);
  auto classes_text = co_await m.fetch("/dev/classes.json", FILE_MOST);
  auto parts_bytes = co_await m.fetch("/dev/parts.bin", FILE_MOST);
  busy = false;
  if (classes_text) learn_classes(std::move(*classes_text));
  if (parts_bytes && m.world && m.world->head) learn_parts(*parts_bytes, *m.world->head);
  // Each pass indexes for about one slice and then hands control back to the scene tree. If the
  // main node has left the tree, loading ends with ready still false.
  while (!index_some(SLICE_US)) {
    if (!m.tree()) co_return;
    co_await m.tree()->wait(0);
  }
  ready = true;
}

void Things::shut() {
  if (look) look->shut();
  own_look_.reset();
  look = nullptr;
  if (!ready) return;
  free_pick_body();
  F.clear();
  I.clear();
  parts = 0;
  indexed_ = 0;
  mats.clear();
  names.clear();
  ids.clear();
  textures.clear();
  groups.clear();
  kinds.clear();
  solid.clear();
  thin.clear();
  classes = nlohmann::ordered_json::object();
  enums = nlohmann::ordered_json::object();
  order.clear();
  one.clear();
  heads.clear();
  any_heads_ = false;
  tags.clear();
  flat_.clear();
  ready = false;
}

void Things::learn_explorer(std::string_view text) {
  // In file order: a property listed under two categories goes to the later one.
  auto parsed = json_in::parse_ordered(text);
  if (!parsed || !parsed->is_object()) {
    log::warning("DEV the explorer file is not a JSON object; ignored");
    return;
  }
  const nlohmann::ordered_json& e = *parsed;
  if (auto it = e.find("order"); it != e.end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (auto n = json_in::integer(v)) order[k] = *n;
  if (auto it = e.find("one"); it != e.end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (v.is_string()) one[k] = v.get<std::string>();
  if (auto it = e.find("heads"); it != e.end() && it->is_object()) {
    for (auto& [category, list] : it->items()) {
      any_heads_ = true;
      if (!list.is_string()) continue;
      const std::string& all = list.get_ref<const std::string&>();
      std::size_t from = 0;
      // The list is split at commas and empty pieces are skipped, so "A,,B" names A and B. Spaces
      // are kept as part of a name.
      while (from <= all.size()) {
        std::size_t comma = all.find(',', from);
        if (comma == std::string::npos) comma = all.size();
        if (comma > from) heads[all.substr(from, comma - from)] = category;
        from = comma + 1;
      }
    }
  }
  if (look && look->ok()) {
    json weights = json::object();
    for (const auto& [k, v] : order) weights[k] = v;
    look->ask("look_order", json::array({weights}));
  }
}

void Things::learn_classes(std::string text) {
  // The escaped NUL character is dropped before parsing: no name or default needs it.
  static constexpr std::string_view NUL = "\\u0000";
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, NUL.size(), NUL) == 0) {
      i += NUL.size();
      continue;
    }
    clean.push_back(text[i++]);
  }
  // Cleared before parsing, so a file that fails to parse leaves no class data rather than the
  // previous set. flat_ goes with them because class_ caches folded copies of these records.
  classes = nlohmann::ordered_json::object();
  enums = nlohmann::ordered_json::object();
  flat_.clear();
  auto parsed = json_in::parse_ordered(clean);
  if (!parsed || !parsed->is_object()) {
    log::warning("DEV the classes file does not parse; no class data");
    return;
  }
  if (auto it = parsed->find("classes"); it != parsed->end() && it->is_object()) classes = std::move(*it);
  if (auto it = parsed->find("enums"); it != parsed->end() && it->is_object()) enums = std::move(*it);
}

bool Things::learn_parts(std::string_view bytes, const json& head) {
  F.clear();
  I.clear();
  parts = 0;
  indexed_ = 0;
  groups.clear();
  kinds.clear();
  solid.clear();
  thin.clear();
  if (!head.is_object()) return false;
  // A missing or non-integer count comes back empty and is refused too. The cap of 2^28 keeps the
  // product with 76 far below the 64-bit limit.
  const auto count = json_in::integer(head, "count");
  // The head's count must describe exactly this file: a short or padded file is refused whole
  // rather than read as rows that mean nothing.
  if (!count || *count < 0 || *count > std::int64_t{1} << 28 ||
      std::uint64_t(*count) * PART_BYTES != bytes.size()) {
    log::warning("DEV the parts file (" + std::to_string(bytes.size()) +
                 " bytes) does not match the map head; no map parts");
    mats.clear();
    names.clear();
    ids.clear();
    textures.clear();
    return false;
  }
  const auto n = std::size_t(*count);
  // The floats of all rows come first, then the integers: with two rows the integers start at byte
  // 104. A row's floats are position at 0 to 2, quaternion at 3 to 6 and size at 7 to 9; its
  // integers hold kind at 0, mesh at 2, colour at 3, material and transparency at 4, flags at 5.
  F.resize(n * FLOAT_SLOTS);
  I.resize(n * INT_SLOTS);
  for (std::size_t k = 0; k < F.size(); ++k) {
    const std::uint32_t u = le32(bytes.data() + 4 * k);
    std::memcpy(&F[k], &u, 4);
  }
  const char* ints = bytes.data() + n * FLOAT_SLOTS * 4;
  for (std::size_t k = 0; k < I.size(); ++k) I[k] = std::int32_t(le32(ints + 4 * k));
  mats = texts_of(head, "mats");
  if (mats.empty()) mats.assign(OWN_MATS.begin(), OWN_MATS.end());
  names = texts_of(head, "names");
  ids = texts_of(head, "meshIds");
  textures.clear();
  if (auto it = head.find("textures"); it != head.end() && it->is_object())
    for (auto& [k, v] : it->items()) textures[k] = v.is_string() ? v.get<std::string>() : number_text(v);
  parts = int(n);
  return true;
}

// Continues from indexed_, so it can be called again until it returns true. The clock is looked at
// only after a block of rows, so even a budget of 0 moves on by up to 256 rows a call.
bool Things::index_some(std::int64_t budget_us) {
  const std::uint64_t start = Clock::ticks_usec();
  const bool grouped = parts > FLAT_MOST;
  while (indexed_ < parts) {
    const int row = indexed_++;
    const std::int32_t* in = &I[std::size_t(row) * INT_SLOTS];
    // Colliding rows go to solid only when live.rays is not set; otherwise they join the visible
    // ones in thin. A row with neither flag goes in neither list, but can still be grouped.
    const int flags = in[5];
    if ((flags & MapRow::kCollide) && !live.rays)
      solid.push_back(row);
    else if (flags & (MapRow::kCollide | MapRow::kVisible))
      thin.push_back(row);
    if (grouped) {
      const int kind = std::clamp(in[0], 0, int(KINDS.size()) - 1);
      const int material = std::clamp(in[4] >> 8, 0, MATS_MOST - 1);
      // Group ids encode kind and material: kind 2 with material 5 gives GROUP + 2000 and, inside
      // it, GROUP + 2006. parent and title compute back from these numbers, so all three must
      // change together.
      const Id g = GROUP + Id(kind) * 1000;
      const Id s = g + 1 + material;
      auto [gi, g_new] = groups.try_emplace(g);
      if (g_new) kinds.push_back(g);
      auto [si, s_new] = groups.try_emplace(s);
      if (s_new) groups[g].push_back(s);
      si->second.push_back(MAP + row);
    }
    // The clock is read once in 256 rows: reading it costs more than indexing a row.
    if ((indexed_ & 255) == 0 && std::int64_t(Clock::ticks_usec() - start) >= budget_us) break;
  }
  return indexed_ >= parts;
}

// ---------------------------------------------------------------------------------------------
// Navigation

Tree_::N* Things::node(Id id) const {
  if (id <= 0 || id >= ENT || !live.tree) return nullptr;
  return live.tree->get(id);
}

const Ent* Things::ent(Id id) const {
  if (id < ENT || id >= PLR || !live.ents) return nullptr;
  auto it = live.ents->find(int(id - ENT));
  return it == live.ents->end() ? nullptr : it->second.get();
}

const PlayerRecord* Things::player(Id id) const {
  if (id < PLR || id >= MAP || !live.players) return nullptr;
  for (const PlayerRecord& p : *live.players)
    if (p.id == id - PLR) return &p;
  return nullptr;
}

bool Things::exists(Id id) const {
  // The tests run upward through the id ranges, each relying on the ones before: instances below
  // ENT, then entities, players, map rows and groups. The fixed ids from PEOPLE to NONE exist even
  // when they have no children.
  if (id <= 0) return false;
  if (id < ENT) return node(id) != nullptr || vm_sheet(id).has_value();
  if (id < PLR) return ent(id) != nullptr;
  if (id < MAP) return player(id) != nullptr;
  if (id < GROUP) return is_map(id);
  if (id >= PEOPLE && id <= NONE) return true;
  return groups.count(id) != 0;
}

std::int64_t Things::weight(const std::string& c) const {
  auto it = order.find(c);
  return it == order.end() ? 3000 : it->second;
}

std::vector<Id> Things::roots() const {
  if (look && look->ok()) {
    // The VM lists the instances itself, ahead of these; a map streamed into it is its own.
    const bool streamed = main && main->vm && main->vm->baked;
    std::vector<Id> out{PEOPLE, CHARS, CARS};
    if (!streamed) out.push_back(WORLD);
    return out;
  }
  std::vector<std::pair<std::pair<std::int64_t, std::string>, Id>> top;
  if (live.tree)
    for (const auto& [id, n] : live.tree->all)
      if (n && id > 0 && id < ENT && n->parent == GAME) top.push_back({{weight(n->cls), title(id)}, id});
  // Sorts by ascending weight, then title, then id, so things with equal names keep a steady
  // order. A class with no listed weight counts as 3000.
  std::sort(top.begin(), top.end());
  std::vector<Id> out;
  out.reserve(top.size() + 5);
  for (auto& t : top) out.push_back(t.second);
  for (Id r : {NONE, PEOPLE, CHARS, CARS, WORLD}) out.push_back(r);
  return out;
}

std::vector<Id> Things::kids(Id id) const {
  std::vector<Id> out;
  if (Tree_::N* n = node(id)) {
    // Ids outside the instance range cannot be told from other things: they are not listed.
    out = n->kids.list();
    std::erase_if(out, [](Id k) { return k <= 0 || k >= ENT; });
    return out;
  }
  switch (id) {
    case PEOPLE:
      if (live.players)
        for (const PlayerRecord& p : *live.players) out.push_back(PLR + p.id);
      return out;
    // Whatever is not of kind "char" counts as a car, here as in cls, title and parent, so an
    // entity is in exactly one of the two lists.
    case CHARS:
    case CARS:
      if (live.ents)
        for (const auto& [eid, e] : *live.ents)
          if (e && (e->kind == "char") == (id == CHARS)) out.push_back(ENT + eid);
      return out;
    case WORLD:
      if (parts > FLAT_MOST) return kinds;
      for (int r = 0; r < parts; ++r) out.push_back(MAP + r);
      return out;
    // Lists nodes whose parent the tree does not hold. GAME is never held either, so its children
    // have to be ruled out by their parent id; roots lists them directly.
    case NONE:
      if (live.tree)
        for (const auto& [nid, n] : live.tree->all)
          if (n && nid > 0 && nid < ENT && n->parent != GAME && !live.tree->get(n->parent))
            out.push_back(nid);
      std::sort(out.begin(), out.end());
      return out;
    default:
      break;
  }
  if (auto it = groups.find(id); it != groups.end()) return it->second;
  return out;
}

std::size_t Things::size(Id id) const {
  if (node(id)) return kids(id).size();
  if (auto it = groups.find(id); it != groups.end() && id < PEOPLE) return it->second.size();
  if (id >= PEOPLE && id <= NONE) return kids(id).size();
  return 0;
}

Id Things::parent(Id id) const {
  if (auto s = vm_sheet(id)) {
    // An answer of 1 or less becomes 0: 1 is the game root, which is not shown as a thing, and 0
    // ends upward walks such as the one in path.
    const auto up = json_in::integer((*s)[3]);
    return up && *up > 1 ? Id(*up) : 0;
  }
  if (Tree_::N* n = node(id)) return live.tree->get(n->parent) ? n->parent : 0;
  if (const Ent* e = ent(id)) return e->kind == "char" ? CHARS : CARS;
  if (player(id)) return PEOPLE;
  if (is_map(id)) {
    if (parts <= FLAT_MOST) return WORLD;
    const std::int32_t* in = &I[std::size_t(id - MAP) * INT_SLOTS];
    const int kind = std::clamp(in[0], 0, int(KINDS.size()) - 1);
    return GROUP + Id(kind) * 1000 + 1 + std::clamp(in[4] >> 8, 0, MATS_MOST - 1);
  }
  if (id >= GROUP && id < PEOPLE && groups.count(id)) {
    // A kind group has an offset divisible by 1000 and sits under WORLD; offset 2006 divides and
    // multiplies back to 2000, its kind group.
    const Id offset = id - GROUP;
    return offset % 1000 == 0 ? WORLD : GROUP + offset / 1000 * 1000;
  }
  return 0;
}

std::string Things::who(std::int64_t p) const {
  if (p == 0) return "server";
  if (p < 0) return "nobody";
  if (live.players)
    for (const PlayerRecord& r : *live.players)
      if (r.id == p) return r.name;
  return "player " + dec(p);
}

std::string Things::mat(int row) const {
  if (row < 0 || row >= parts) return "";
  // The low 8 bits of this integer hold the transparency, the bits above them the index into mats.
  // An index past the list is shown as its number.
  const int m = I[std::size_t(row) * INT_SLOTS + 4] >> 8;
  return m >= 0 && std::size_t(m) < mats.size() ? mats[std::size_t(m)] : dec(m);
}

std::string Things::title(Id id) const {
  if (Tree_::N* n = node(id)) {
    const json& name = Tree_::prop(*n, "Name");
    return name.is_string() && !name.get_ref<const std::string&>().empty() ? name.get<std::string>() : n->cls;
  }
  if (id > 0 && id < ENT) {
    // Not in the tree: an instance the VM holds, named as the VM gives it.
    if (auto s = vm_sheet(id); s && (*s)[4].is_array())
      for (const json& p : (*s)[4])
        if (p.is_array() && p.size() > 2 && p[0] == "Name" && p[2].is_string())
          return p[2].get<std::string>();
    return id >= VM ? "?" : "";
  }
  if (const Ent* e = ent(id)) return e->kind == "char" ? who(e->ctl) : e->model;
  if (id >= PLR && id < MAP) {
    const PlayerRecord* p = player(id);
    return p ? p->name : "?";
  }
  if (is_map(id)) {
    // A map part is called by its own name, else by its mesh id, else by its material. Rows past
    // the end of names just skip the first step.
    const std::size_t row = std::size_t(id - MAP);
    if (row < names.size() && !names[row].empty()) return names[row];
    const int mesh = I[row * INT_SLOTS + 2];
    if (mesh >= 0) return std::size_t(mesh) < ids.size() ? ids[std::size_t(mesh)] : dec(mesh);
    return mat(int(row));
  }
  if (id >= PEOPLE && id <= NONE) return std::string(WHO[std::size_t(id - PEOPLE)]);
  if (id >= GROUP && groups.count(id)) {
    const Id offset = id - GROUP;
    if (offset % 1000 == 0) return std::string(KINDS[std::size_t(offset / 1000) % KINDS.size()]);
    const Id m = offset % 1000 - 1;
    return m >= 0 && std::size_t(m) < mats.size() ? mats[std::size_t(m)] : dec(m);
  }
  return "";
}

std::string Things::cls(Id id) const {
  if (Tree_::N* n = node(id)) return n->cls;
  if (id > 0 && id < ENT) {
    auto s = vm_sheet(id);
    return s && (*s)[1].is_string() ? (*s)[1].get<std::string>() : "";
  }
  if (const Ent* e = ent(id)) return e->kind == "char" ? "Character" : "Car";
  if (player(id)) return "Player";
  if (is_map(id)) {
    const int kind = I[std::size_t(id - MAP) * INT_SLOTS];
    return kind >= 0 && std::size_t(kind) < KINDS.size() ? std::string(KINDS[std::size_t(kind)]) : dec(kind);
  }
  if (exists(id) && id >= GROUP) return "Group";
  return "";
}

std::string Things::code(Id id) const {
  if (id <= 0) return "";
  // The letters must match the ones in resolve, which reads these codes back: "m12" is MAP + 12.
  // Ids below VM carry no letter.
  if (id < VM) return dec(id);
  if (id < ENT) return "c" + dec(id - VM);
  if (id < PLR) return "e" + dec(id - ENT);
  if (id < MAP) return "p" + dec(id - PLR);
  if (id < GROUP) return "m" + dec(id - MAP);
  return "g" + dec(id - GROUP);
}

std::string Things::path(Id id) const {
  if (!exists(id)) return "";
  if (auto s = vm_sheet(id); s && (*s)[0].is_string()) return (*s)[0].get<std::string>();
  if (Tree_::N* n = node(id)) {
    // The topmost ancestor (a service) is left out: paths read from inside the service.
    std::vector<std::string> up{title(id)};
    Id at = n->parent;
    // The cap ends the walk if parents form a loop. With Root holding Car holding Wheel, the path
    // of Wheel is "Car.Wheel", since Root itself has no parent in the tree.
    for (int guard = 0; guard < 4096; ++guard) {
      Tree_::N* p = node(at);
      if (!p) break;
      if (live.tree->get(p->parent)) up.push_back(title(at));
      at = p->parent;
    }
    std::string out;
    for (auto it = up.rbegin(); it != up.rend(); ++it) out += (out.empty() ? "" : ".") + *it;
    return out;
  }
  std::vector<std::string> up;
  for (Id at = id; at != 0 && up.size() < 8; at = parent(at)) up.push_back(title(at));
  std::string out;
  for (auto it = up.rbegin(); it != up.rend(); ++it) out += (out.empty() ? "" : ".") + *it;
  return out;
}

Id Things::resolve(const json& value) const {
  if (value.is_number()) return json_in::integer(value).value_or(0);
  if (!value.is_string()) return 0;
  const std::string& t = value.get_ref<const std::string&>();
  // Order decides between readings: whole numbers and letter codes win over names, so an instance
  // called "c3" is read as VM + 3. Only then is the VM asked, and the path walk comes last.
  if (auto n = integer_text(t)) return *n;
  if (t.size() >= 2) {
    const char c = t[0];
    const Id base = c == 'c' ? VM : c == 'm' ? MAP : c == 'e' ? ENT : c == 'p' ? PLR : c == 'g' ? GROUP : -1;
    if (base >= 0)
      if (auto n = integer_text(std::string_view(t).substr(1))) return base + *n;
  }
  if (look && look->ok()) {
    const auto at = json_in::integer(look->ask("look_at", json::array({t})));
    if (at && *at > 0) return Id(*at);
  }
  return resolve_path(t);
}

Id Things::resolve_path(std::string_view text) const {
  std::vector<std::string_view> words;
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t dot = text.find('.', from);
    if (dot == std::string_view::npos) dot = text.size();
    words.push_back(text.substr(from, dot - from));
    from = dot + 1;
  }
  for (Id root : roots()) {
    std::size_t w = 0;
    // The first word may name the root itself or be left out, as path leaves it out. The other
    // words are looked up level by level below each root in turn, and the first full match wins.
    // Among siblings with one title the first is taken. A title with a dot in it cannot match,
    // since the text is split at dots.
    if (!words.empty() && (words[0] == title(root) || words[0] == "game")) w = 1;
    if (w == words.size()) return root;
    Id at = root;
    bool matched = true;
    for (; w < words.size() && matched; ++w) {
      matched = false;
      for (Id k : kids(at))
        if (title(k) == words[w]) {
          at = k;
          matched = true;
          break;
        }
    }
    if (matched) return at;
  }
  return 0;
}

const Things::Flat& Things::class_(const std::string& name) {
  if (auto it = flat_.find(name); it != flat_.end()) return it->second;
  // A chain is walked from the class up, then folded top-down; a loop in the file stops the walk.
  std::vector<const nlohmann::ordered_json*> chain;
  std::vector<std::string> chain_names;
  std::string at = name;
  while (!at.empty() && chain.size() < 256 &&
         std::find(chain_names.begin(), chain_names.end(), at) == chain_names.end()) {
    auto it = classes.find(at);
    if (it == classes.end() || !it->is_object()) break;
    chain.push_back(&*it);
    chain_names.push_back(at);
    auto s = it->find("s");
    at = s != it->end() && s->is_string() ? s->get<std::string>() : "";
  }
  Flat f;
  // Runs from the base class down, so a later record overwrites: a default set to 1 in the base
  // and 2 in the class ends as 2. f.chain collects the class and its bases.
  for (std::size_t k = chain.size(); k-- > 0;) {
    const nlohmann::ordered_json& c = *chain[k];
    for (const char* part : {"d", "p"}) {
      auto it = c.find(part);
      if (it == c.end() || !it->is_object()) continue;
      json& into = part[0] == 'd' ? f.d : f.p;
      for (auto& [key, v] : it->items()) into[key] = json(v);
    }
    f.chain.insert(chain_names[k]);
  }
  return flat_.emplace(name, std::move(f)).first->second;
}

std::string Things::head(const std::string& c, const std::string& property) const {
  std::string at = c;
  for (int guard = 0; guard < 256 && !at.empty(); ++guard) {
    // The nearest class wins: an entry for the class itself is found before one for its base. Only
    // then does the list by property name apply.
    if (auto it = one.find(at + "." + property); it != one.end()) return it->second;
    auto rec = classes.find(at);
    if (rec == classes.end() || !rec->is_object()) break;
    auto s = rec->find("s");
    at = s != rec->end() && s->is_string() ? s->get<std::string>() : "";
  }
  if (auto it = heads.find(property); it != heads.end()) return it->second;
  // With a category list loaded, "-" marks a property found nowhere above; with none loaded, such
  // a property falls under "Data".
  return any_heads_ ? "-" : "Data";
}

// ---------------------------------------------------------------------------------------------
// Properties

json Things::map_prop(int row, const std::string& key) const {
  const float* f = &F[std::size_t(row) * FLOAT_SLOTS];
  const std::int32_t* in = &I[std::size_t(row) * INT_SLOTS];
  const int mesh = in[2];
  const std::string mesh_id = mesh < 0                         ? ""
                              : std::size_t(mesh) < ids.size() ? ids[std::size_t(mesh)]
                                                               : dec(mesh);
  if (key == "Size") return v3(f[7], f[8], f[9]);
  if (key == "Position") return v3(f[0], f[1], f[2]);
  if (key == "CFrame") {
    const Basis b = basis_of(f[3], f[4], f[5], f[6]);
    json cf = json::array({"cf", f[0], f[1], f[2]});
    for (const Vec3& r : b.rows) cf.insert(cf.end(), {r.x, r.y, r.z});
    return cf;
  }
  if (key == "Color") {
    // Colour is packed as 0xRRGGBB: 0xFF8000 gives 1, about 0.502 and 0.
    const auto c = std::uint32_t(in[3]);
    return json::array({"c3", ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0});
  }
  if (key == "Material") return json::array({"en", "Material", mat(row)});
  // Rounded to three places so that a stored byte reads short: 128 / 255 shows as 0.502.
  if (key == "Transparency") return std::round((in[4] & 255) / 255.0 * 1000) / 1000;
  if (key == "CanCollide") return (in[5] & MapRow::kCollide) != 0;
  if (key == "Anchored") return (in[5] & MapRow::kAnchored) != 0;
  if (key == "CanQuery") return (in[5] & MapRow::kQuery) != 0;
  if (key == "Visible") return (in[5] & MapRow::kVisible) != 0;
  if (key == "MeshId") return mesh < 0 ? json() : json(mesh_id);
  if (key == "TextureID") {
    if (mesh < 0) return nullptr;
    auto it = textures.find(mesh_id);
    return it == textures.end() ? json() : json(it->second);
  }
  if (key == "ClassName") return cls(MAP + row);
  return nullptr;
}

std::vector<std::pair<std::string, json>> Things::ent_props(const Ent& e) const {
  // The state vector holds position at 0 to 2, rotation at 3 to 6, velocity at 7 to 9 and angular
  // velocity at 10 to 12. From 13 on, the meaning depends on the kind, so those slots are read
  // only inside the branches below.
  const auto& c = e.cur.v;
  const bool ch = e.kind == "char";
  std::vector<std::pair<std::string, json>> out{{"Kind", e.kind},
                                                {"Controller", who(e.ctl)},
                                                {"SimulatedBy", who(e.owner)},
                                                {"Position", json::array({"v3", c[0], c[1], c[2]})},
                                                {"Velocity", json::array({"v3", c[7], c[8], c[9]})},
                                                {"AngularVelocity", json::array({"v3", c[10], c[11], c[12]})},
                                                {"Speed", std::sqrt(c[7] * c[7] + c[8] * c[8] + c[9] * c[9])},
                                                {"Waiting", e.buf.size()}};
  if (ch) {
    // This picks an entry of STATES, so a non-finite value becomes 0 and the rest is held to 0 to
    // 6; 2.9 is cut to 2.
    const double s = std::isfinite(c[15]) ? std::clamp(c[15], 0.0, 6.0) : 0.0;
    out.emplace_back("State", std::string(STATES[std::size_t(s)]));
    out.emplace_back("Yaw", c[13] * 180 / M_PI);
    out.emplace_back("Pitch", c[14] * 180 / M_PI);
    out.emplace_back("Seat", e.seat);
  } else {
    out.emplace_back("Model", e.model);
    out.emplace_back("Steer", c[13]);
    out.emplace_back("WheelSpeed", c[14]);
    out.emplace_back("RPM", c[15]);
    out.emplace_back("Gear", c[16]);
    out.emplace_back("Lights", false);  // the drawn car's switch is not read by this build
  }
  return out;
}

json Things::prop(Id id, const std::string& key) {
  if (Tree_::N* n = node(id)) {
    // The instance's own value comes first, then the class name, then the default from the folded
    // class record; null means none of them has the key. The method is not const because class_
    // may fill its cache.
    if (auto it = n->p.find(key); it != n->p.end()) return *it;
    if (key == "ClassName") return n->cls;
    const Flat& f = class_(n->cls);
    auto d = f.d.find(key);
    return d == f.d.end() ? json() : *d;
  }
  if (is_map(id)) return map_prop(int(id - MAP), key);
  for (auto& [k, v] : props(id))
    if (k == key) return v;
  return nullptr;
}

std::vector<std::pair<std::string, json>> Things::props(Id id) const {
  std::vector<std::pair<std::string, json>> out;
  if (Tree_::N* n = node(id)) {
    for (auto& [k, v] : n->p.items()) out.emplace_back(k, v);
    return out;
  }
  if (is_map(id)) {
    // Position and ClassName are not listed, though map_prop answers both when asked by key.
    for (const char* k : {"Size", "CFrame", "Color", "Material", "Transparency", "CanCollide", "CanQuery",
                          "Anchored", "Visible", "MeshId", "TextureID"})
      out.emplace_back(k, map_prop(int(id - MAP), k));
    return out;
  }
  if (const Ent* e = ent(id)) return ent_props(*e);
  if (const PlayerRecord* p = player(id)) {
    out = {{"Id", p->id},   {"Name", p->name}, {"Character", p->char_},
           {"Car", p->car}, {"Health", p->hp}, {"Ping", p->ping}};
    if (p->uid) out.emplace_back("UserId", *p->uid);
    return out;
  }
  if (id >= GROUP && exists(id)) out.emplace_back("Children", size(id));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Boxes

std::optional<Things::Box> Things::box(Id id) const { return gather(id, 0); }

std::optional<Things::Box> Things::gather(Id id, int depth) const {
  // An instance that only the VM holds gets its box from the adapter; those in the tree are
  // measured from the tree's own data.
  if (id > 0 && id < ENT && !node(id) && look && look->ok()) {
    auto b = look->box(id);
    if (!b) return std::nullopt;
    return Box{b->at, b->size};
  }
  if (Tree_::N* n = node(id)) {
    if (Tree_::is_part(n->cls)) {
      auto at = live.tree->part_global(*n);
      if (!at) return std::nullopt;
      const json& s = Tree_::prop(*n, "Size");
      return Box{*at, s.is_null() ? Vec3{4, 1.2f, 2} : Tree_::v3(s, {4, 1.2f, 2})};
    }
    // A non-part with a node gets a 0.4 cube at its place. Without a position it falls through to
    // the box around its children, as do Sound and nodeless instances.
    if (n->node && n->cls != "Sound")
      if (auto at = live.tree->part_global(*n)) return Box{*at, {0.4f, 0.4f, 0.4f}};
  } else if (const Ent* e = ent(id)) {
    const auto& c = e->cur.v;
    Box b;
    b.at.basis = basis_of(float(c[3]), float(c[4]), float(c[5]), float(c[6]));
    b.at.origin = {float(c[0]), float(c[1]), float(c[2])};
    if (e->kind == "char") {
      // Moves the centre 0.2 down along the character's own up axis, so the box tilts with the
      // body.
      b.at.origin -= b.at.basis.column(1) * 0.2f;
      b.size = {4, 5.6f, 1.6f};
    } else {
      b.size = {6, 4, 14};
      if (live.cars)
        if (auto def = live.cars->find(e->model); def != live.cars->end() && def->is_object())
          if (auto s = def->find("size"); s != def->end() && s->is_array() && s->size() == 3 &&
                                          (*s)[0].is_number() && (*s)[1].is_number() && (*s)[2].is_number())
            b.size = {(*s)[0].get<float>(), (*s)[1].get<float>(), (*s)[2].get<float>()};
    }
    return b;
  } else if (const PlayerRecord* p = player(id)) {
    // A player's box is that of their character; without one there is no box, and the children
    // below are not tried.
    return ent(ENT + p->char_) ? gather(ENT + p->char_, depth) : std::nullopt;
  } else if (is_map(id)) {
    const float* f = &F[std::size_t(id - MAP) * FLOAT_SLOTS];
    return Box{{basis_of(f[3], f[4], f[5], f[6]), {f[0], f[1], f[2]}}, {f[7], f[8], f[9]}};
  }
  // Limits how deep nested children are followed, which also ends a loop among them.
  if (depth > BOX_DEPTH) return std::nullopt;
  // Children's boxes are merged as world-aligned corners, so the result has no rotation. Children
  // spanning 0 to 2 and 4 to 6 on an axis give centre 3 and size 6.
  std::optional<std::pair<Vec3, Vec3>> all;
  for (Id k : kids(id)) {
    auto b = gather(k, depth + 1);
    if (!b) continue;
    auto [lo, hi] = bounds(*b);
    if (!all) {
      all = {lo, hi};
      continue;
    }
    all->first = {std::min(all->first.x, lo.x), std::min(all->first.y, lo.y), std::min(all->first.z, lo.z)};
    all->second = {std::max(all->second.x, hi.x), std::max(all->second.y, hi.y),
                   std::max(all->second.z, hi.z)};
  }
  if (!all) return std::nullopt;
  return Box{{Basis{}, (all->first + all->second) * 0.5f}, all->second - all->first};
}

// ---------------------------------------------------------------------------------------------
// Edit requests

json Things::set_request(Id id, const std::string& key, const json& value) {
  // These builders only make the JSON for one request; nothing is applied or sent here. "do" names
  // the action, and the other keys differ with it: k and v for a value, tag and on for a tag.
  return json{{"do", "set"}, {"id", id}, {"k", key}, {"v", value}};
}
json Things::att_request(Id id, const std::string& key, const json& value) {
  return json{{"do", "att"}, {"id", id}, {"k", key}, {"v", value}};
}
json Things::tag_request(Id id, const std::string& tag, bool on) {
  return json{{"do", "tag"}, {"id", id}, {"tag", tag}, {"on", on}};
}
json Things::get_request(Id id) { return json{{"do", "get"}, {"id", id}}; }
json Things::del_request(Id id) { return json{{"do", "del"}, {"id", id}}; }

}  // namespace kiv
