/*
 * Turns part rows, trusses and face pictures into drawable instances grouped by batch. A Put works
 * out drawing distance, grid cell and shadow flag for each piece and hands it to a SetTable. That
 * table numbers the shape and finish texts, finds the entry through a FlatIndex and finally moves
 * its lists into a BatchSet. Put::begin has to run for a row before its pieces, because row, veil
 * and lift are kept between calls. The colour and material helpers keep no state between calls and
 * also serve sort_rows.
 */
#include "world/row_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace kiv::rules {
namespace {

constexpr float BURN = 5.0f;   // over-brightening limit of neon colours
constexpr float GLASS = 0.4f;  // darkening of glass colours

float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }
// Needs a < b, as the width divides. With 1.6 and 2.8, an x of 2.2 gives t = 0.5 and the result
// 0.5.
float smoothstep(float a, float b, float x) {
  float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

std::string how_text(int how) { return std::to_string(how); }

}  // namespace

std::optional<int> known_look(std::string_view name) {
  // The keys view string literals, which live as long as the program, so the static table can hold
  // views and a lookup copies no text.
  static const std::unordered_map<std::string_view, int> LOOK = {
      {"Plastic", 0},    {"SmoothPlastic", 0}, {"Concrete", 2},     {"Asphalt", 2},       {"Pavement", 2},
      {"Limestone", 2},  {"Plaster", 2},       {"Ground", 2},       {"Mud", 2},           {"Sand", 2},
      {"Grass", 3},      {"LeafyGrass", 3},    {"Metal", 4},        {"Foil", 4},          {"Wood", 5},
      {"WoodPlanks", 6}, {"Brick", 7},         {"DiamondPlate", 8}, {"CorrodedMetal", 9}, {"Slate", 10},
      {"Rock", 10},      {"Basalt", 10},       {"Granite", 10},     {"Cobblestone", 10},  {"Pebble", 10},
      {"Marble", 11},    {"Fabric", 12},       {"Carpet", 12}};
  auto it = LOOK.find(name);
  if (it == LOOK.end()) return std::nullopt;
  return it->second;
}

bool is_real(std::string_view name) {
  // The size has to equal the number of names: a larger one would pad the array with empty views,
  // and the unnamed materials of materials_of would then count as real.
  static constexpr std::array<std::string_view, 38> REAL = {
      "Asphalt",       "Basalt",      "Brick",    "Cardboard",     "Carpet",      "CeramicTiles",
      "ClayRoofTiles", "Cobblestone", "Concrete", "CorrodedMetal", "CrackedLava", "DiamondPlate",
      "Fabric",        "Foil",        "Glacier",  "Granite",       "Grass",       "Ground",
      "Ice",           "LeafyGrass",  "Leather",  "Limestone",     "Marble",      "Metal",
      "Mud",           "Pavement",    "Pebble",   "Plaster",       "Rock",        "RoofShingles",
      "Rubber",        "Salt",        "Sand",     "Sandstone",     "Slate",       "Snow",
      "Wood",          "WoodPlanks"};
  return std::find(REAL.begin(), REAL.end(), name) != REAL.end();
}

Material material_named(std::string name) {
  Material m;
  m.code = float(look_code(name));
  m.real = is_real(name);
  // Moved last, since both lookups above still read the name.
  m.name = std::move(name);
  return m;
}

std::vector<Material> materials_of(const MapHead& head) {
  std::vector<Material> out;
  // The position in the list is the material index of a row, so the empty names hold places: index
  // 2 has to stay Concrete and index 4 Metal.
  if (head.has_mats)
    for (const std::string& name : head.mats) out.push_back(material_named(name));
  else
    for (const char* name : {"", "", "Concrete", "Grass", "Metal", ""}) out.push_back(material_named(name));
  return out;
}

// The leading "~" tells Put that the text after the first colon is no flag number.
std::string cloth_of(const MaterialVariant& m) {
  return "~" + m.file + ":" + m.tile + (m.organic ? ":o" : "");
}

// Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7; higher bits are masked off.
// 0xFF8000 gives 1, 0.502, 0.
std::array<float, 4> rgb(std::int64_t colour, float alpha) {
  return {float((colour >> 16) & 255) / 255.0f, float((colour >> 8) & 255) / 255.0f,
          float(colour & 255) / 255.0f, alpha};
}

// Brightens in linear light and converts back, so results may pass 1. White at a = 1: s is capped
// at 1.732, e becomes 3, more reaches 4, and the factor 5 lifts e to about 15 before the sRGB
// curve.
std::array<float, 4> neon(std::array<float, 4> c, float a) {
  float s[3], e[3];
  float top = 0;
  for (int k = 0; k < 3; ++k) {
    s[k] = std::min(to_linear(c[k]) * 3.35f, 1.732f);
    e[k] = s[k] * s[k];
    top = std::max(top, e[k]);
  }
  // Has to come before the block below, which replaces both e and a; the glow depends on the
  // opacity as passed in. At a = 0.5 white has 3 * 0.25 = 0.75, under 1.6, so it gets no extra.
  float more = (BURN - 1) * smoothstep(1.6f, 2.8f, top * a * a);
  if (a < 1) {
    for (int k = 0; k < 3; ++k) e[k] = (e[k] * a + s[k] * 0.2f * (1 - a)) / (2 - a);
    a = a * (2 - a);
  }
  // The strongest channel gets the whole boost and weaker ones less, by the fourth root of their
  // share: a channel at 1/16 of the top gets half of it.
  if (more > 0 && top > 0)
    for (int k = 0; k < 3; ++k) e[k] *= 1 + more * std::pow(std::min(s[k] * s[k] / top, 1.0f), 0.25f);
  return {to_srgb(e[0]), to_srgb(e[1]), to_srgb(e[2]), a};
}

std::array<float, 4> pane(std::array<float, 4> c, float a) {
  return {c[0] * GLASS, c[1] * GLASS, c[2] * GLASS, a};
}

// Nearly opaque parts count as solid: 0.05 becomes 0 while 0.06 stays. Glass keeps even a small
// value, so that sort_rows can still treat it as see-through.
float solid_if(float transparency, const std::string& material) {
  return transparency <= 0.05f && material != "Glass" ? 0.0f : transparency;
}

// Kinds without a case of their own become boxes. Trusses (kind 12) do not come here from
// sort_rows, which builds them with truss.
const char* family(int kind) {
  switch (kind) {
    case 1:
      return "ball";
    case 2:
      return "cyl";
    case 3:
    case 8:
      return "wedge";
    case 4:
    case 13:
      return "corner";
    default:
      return "box";
  }
}

void Put::operator()(const std::string& shape, const std::string& finish, const Transform3D& transform,
                     Vec3 size, std::array<float, 4> colour, float code, float own,
                     std::array<float, 2> start) {
  // For "*m" shapes the size is a scale factor and says nothing about the extent, so a fixed 99
  // stands in when the distance is chosen.
  const bool scaled = shape.starts_with("*m");
  const float largest = scaled ? 99.0f : std::max({size.x, size.y, size.z});
  // The first entry of SEEN whose bound lies above the largest side decides, so the order of that
  // table matters. A part no bound exceeds keeps 0.
  float far = 0;
  for (const auto& [below, distance] : SEEN) {
    if (largest < below) {
      far = distance;
      break;
    }
  }
  const float cell = far == 250 || far == 600 ? float(CELL) : 512.0f;
  bool shadowless = shape == "quad";
  // One bit per row, lowest bit first: row 10 is bit 2 of byte 1. Rows past the end of the list
  // count as not set.
  if (!shadowless && row_ >= 0 && std::size_t(row_ >> 3) < bare_.size())
    shadowless = (bare_[std::size_t(row_ >> 3)] >> (row_ & 7)) & 1;
  if (!shadowless && clear_finish(shape, finish)) {
    int how = 0;
    // Finishes such as "tex:96" carry their flags after the first colon. Cloth strings start with
    // "~" and have a tile there, so they are left out.
    if (auto colon = finish.find(':'); colon != std::string::npos && !finish.starts_with("~"))
      how = std::atoi(finish.c_str() + colon + 1);
    shadowless = veil_ >= SHADOWLESS || (how & 64);
  }
  // Grows the part by the lift on both sides, hence twice. Scale factors must not be added to, and
  // a quad was already moved outward by face_picture. The distance above was chosen from the size
  // before this.
  if (!scaled && shape != "quad") size += Vec3{2 * lift_, 2 * lift_, 2 * lift_};
  // Floor, not truncation: x = -10 belongs to cell -1, whereas a plain cast would join it with x =
  // 10 in cell 0.
  sets_.put(shape, finish, int(std::floor(transform.origin.x / cell)),
            int(std::floor(transform.origin.z / cell)), far, shadowless,
            {transform, size, colour, code, own, start, row_});
}

std::uint64_t FlatIndex::hash(const CompactKey& k) {
  // A multiply-xorshift mix of the fields, enough to spread the keys of a map.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::uint32_t v : {std::uint32_t(k.shape), std::uint32_t(k.finish), std::uint32_t(k.cell_x),
                          std::uint32_t(k.cell_z), k.far, k.shadowless}) {
    h = (h ^ v) * 0xBF58476D1CE4E5B9ULL;
    // Multiplying carries bits only upward, while the table masks the low ones; the shift brings
    // the high bits back down.
    h ^= h >> 29;
  }
  return h;
}

// Sizes run 64, 128, 256 and so on; they must stay powers of two because size - 1 serves as the
// mask. Every key is placed anew, as its slot depends on that mask.
void FlatIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.value < 0) continue;
    // The old keys are all different, so the next empty slot will do without comparing.
    std::size_t at = hash(s.key) & mask;
    while (slots_[at].value >= 0) at = (at + 1) & mask;
    slots_[at] = s;
  }
}

// `fresh` must not be negative, since a negative value marks an empty slot.
std::int32_t FlatIndex::find_or_add(const CompactKey& key, std::int32_t fresh) {
  // Growing before the probe gives a new table its first slots and keeps at least half of them
  // empty, which is what ends the loop below. With 64 slots and 32 keys the next call doubles the
  // table.
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash(key) & mask;
  for (; slots_[at].value >= 0; at = (at + 1) & mask)
    if (slots_[at].key == key) return slots_[at].value;
  slots_[at] = {key, fresh};
  ++used_;
  return fresh;
}

std::int32_t SetTable::Names::intern(const std::string& text) {
  if (last && *last == text) return last_id;
  // The size is taken before the insertion, so numbers run 0, 1, 2 and match the positions in
  // `texts`.
  auto [it, fresh] = ids.try_emplace(text, std::int32_t(ids.size()));
  if (fresh) texts.push_back(&it->first);
  last = &it->first;
  last_id = it->second;
  return last_id;
}

void SetTable::put(const std::string& shape, const std::string& finish, int cell_x, int cell_z, float far,
                   bool shadowless, Instance&& instance) {
  const CompactKey key{shapes_.intern(shape),
                       finishes_.intern(finish),
                       cell_x,
                       cell_z,
                       std::bit_cast<std::uint32_t>(far == 0 ? 0.0f : far),  // -0 and 0 are one distance
                       shadowless ? 1u : 0u};
  // Offers the next entry number; getting exactly that back means the key is new and its entry has
  // to be appended now, or the numbers would drift from the positions.
  const std::int32_t at = index_.find_or_add(key, std::int32_t(entries_.size()));
  if (std::size_t(at) == entries_.size())
    entries_.push_back({BatchKey{shape, finish, cell_x, cell_z, far, shadowless}, key, {}, 0});
  Entry& e = entries_[std::size_t(at)];
  ++e.count;
  if (flat_) {
    flat_list_.push_back(std::move(instance));
    flat_entries_.push_back(at);
  } else {
    e.list.push_back(std::move(instance));
  }
}

void SetTable::into(BatchSet& sets) {
  if (flat_) {
    // Handing out in arrival order gives each list the order it would have had in a table that is
    // not flat.
    for (std::size_t k = 0; k < flat_list_.size(); ++k)
      entries_[std::size_t(flat_entries_[k])].list.push_back(std::move(flat_list_[k]));
    flat_list_.clear();
    flat_entries_.clear();
  }
  // Read once before the loop, since `sets` fills up during it. The keys of this table differ from
  // one another, so an empty target cannot meet a key twice.
  const bool fresh = sets.empty();
  for (Entry& e : entries_) {
    if (fresh)
      sets.add_new(std::move(e.key), std::move(e.list));
    else
      sets.add(std::move(e.key), std::move(e.list));
  }
  entries_.clear();
  // The index holds positions in `entries_`; kept after the clearing, it would send a later put
  // past the end.
  index_ = FlatIndex{};
}

void truss(Put& put, const MapRow& r) {
  const Transform3D at{Basis::from_quat(r.rotation), r.position};
  const Vec3 s = r.size;
  const auto colour = rgb(r.colour);
  auto piece = [&](Vec3 where, Vec3 size, Basis turn = {}) {
    put("box", "Metal", at * Transform3D{turn, where}, size, colour, 4, 0);
  };
  // Posts are 0.3 thick, so their centres sit 0.15 inside and their outer faces meet the sides of
  // the row's size.
  const float ex = s.x / 2 - 0.15f, ez = s.z / 2 - 0.15f;
  for (float px : {-ex, ex})
    for (float pz : {-ez, ez}) piece({px, 0, pz}, {0.3f, s.y, 0.3f});
  // Bays are 2 units high, counted from the bottom. A height of 5 gives two, centred at -1.5 and
  // 0.5, and the top unit has posts only; below 2 there are no braces.
  const int n = int(std::floor(s.y / 2));
  const float quarter = std::numbers::pi_v<float> / 4;
  for (int k = 0; k < n; ++k) {
    const float y = -s.y / 2 + 2 * float(k) + 1;
    for (float side : {-1.0f, 1.0f}) {
      // The lean flips with every bay, making a zigzag, and opposite sides lean opposite ways. A
      // 2.5 brace at 45 degrees rises about 1.77 and so fits its bay.
      const float d = k % 2 == 1 ? side : -side;
      piece({0, y - 0.88f, side * ez}, {s.x, 0.22f, 0.22f});
      piece({side * ex, y - 0.88f, 0}, {0.22f, 0.22f, s.z});
      piece({0, y, side * ez}, {0.16f, 2.5f, 0.16f},
            Basis::from_quat(Quat::from_axis_angle({0, 0, 1}, d * quarter)));
      piece({side * ex, y, 0}, {0.16f, 2.5f, 0.16f},
            Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, d * quarter)));
    }
  }
}

void face_picture(Put& put, const MapRow& r, const FacePicture& e, const std::string& tex,
                  const std::string* mesh) {
  // Faces 0 to 2 look along +x, +y, +z and 3 to 5 along the negative axes: face 4 gives axis 1 and
  // s = -1.
  const int axis = e.face % 3;
  const float s = e.face < 3 ? 1.0f : -1.0f;
  const float width = axis == 0 ? r.size.z : r.size.x;
  const float height = axis == 1 ? r.size.z : r.size.y;
  // For pictures `code` and `own` carry repeat counts: a width of 8 with tile_u 2 repeats four
  // times, and an offset of 1 starts at 0.5. Without a tile size the picture covers the face once.
  const float code = e.tile_u > 0 ? width / e.tile_u : 1.0f;
  const float own = e.tile_v > 0 ? height / e.tile_v : 1.0f;
  const std::array<float, 2> start{e.tile_u > 0 ? e.off_u / e.tile_u : 0.0f,
                                   e.tile_v > 0 ? e.off_v / e.tile_v : 0.0f};
  auto colour = rgb(e.colour, float(e.alpha) / 255.0f);
  const Transform3D at{Basis::from_quat(r.rotation), r.position};
  if (mesh) {
    // The face number sits above the low eight bits, clear of the flags: face 2 gives 96 + 512 =
    // 608. The 96 includes bit 64, which Put reads for shadows.
    put("m" + *mesh, tex + ":" + how_text(96 + e.face * 256), at, r.size, colour, code, own, start);
    return;
  }
  // z points out of the face and x turns with the sign, so x, y, z stay right-handed on all six
  // faces and no picture comes out mirrored.
  Vec3 x, y{0, 1, 0}, z;
  float half;
  if (axis == 0) {
    x = {0, 0, -s}, z = {s, 0, 0}, half = r.size.x / 2;
  } else if (axis == 1) {
    x = {-s, 0, 0}, y = {0, 0, 1}, z = {0, s, 0}, half = r.size.y / 2;
  } else {
    x = {s, 0, 0}, z = {0, 0, s}, half = r.size.z / 2;
  }
  Basis frame;
  frame.rows[0] = {x.x, y.x, z.x};
  frame.rows[1] = {x.y, y.y, z.y};
  frame.rows[2] = {x.z, y.z, z.z};
  // Moved out by the lift as well, so that it lies on the face of a box that Put has enlarged by
  // the same amount.
  put("quad", tex + ":16", at * Transform3D{frame, z * (half + put.lift())}, {width, height, 1}, colour, code,
      own, start);
}

namespace {

void pictures(const MapHead& head, const MapRows& rows, SetTable& table, bool on_meshes) {
  Put put(table, head.looks.bare);
  const auto& list = on_meshes ? head.looks.onm : head.looks.on;
  for (const FacePicture& e : list) {
    // All indices come from the map head and are checked before use; a bad entry costs only
    // itself.
    if (e.row < 0 || e.row >= rows.count() || e.face < 0 || e.face > 5 || e.tex < 0 ||
        e.tex >= int(head.looks.tex.size()) ||
        (on_meshes && (e.mesh < 0 || e.mesh >= int(head.looks.mesh.size())))) {
      log::warning("MAP a face picture names a row, face, texture or mesh outside the map; it is skipped");
      continue;
    }
    MapRow r = rows.row(e.row);
    // Only mesh pictures follow the visibility of their row; pictures on plain faces are placed
    // even when the row itself is not drawn.
    if (on_meshes && (!(r.flags & MapRow::kVisible) || r.transparency > 0.98f)) continue;
    put.begin(e.row, r.size, 0);
    face_picture(put, r, e, head.looks.tex[std::size_t(e.tex)],
                 on_meshes ? &head.looks.mesh[std::size_t(e.mesh)] : nullptr);
  }
}

// Collects in a table of its own first, so pictures come after the instances already in `sets`.
void pictures(const MapHead& head, const MapRows& rows, BatchSet& sets, bool on_meshes) {
  SetTable table;
  pictures(head, rows, table, on_meshes);
  table.into(sets);
}

}  // namespace

void faces(const MapHead& head, const MapRows& rows, BatchSet& sets) { pictures(head, rows, sets, false); }
void faces(const MapHead& head, const MapRows& rows, SetTable& sets) { pictures(head, rows, sets, false); }
void mesh_faces(const MapHead& head, const MapRows& rows, BatchSet& sets) {
  pictures(head, rows, sets, true);
}

}  // namespace kiv::rules
