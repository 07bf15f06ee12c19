#pragma once
// The rules that turn map rows into batch sets, written once over a table source so that the
// application's sorter (dictionaries by row) and the native batcher (flat arrays by row) follow the
// very same rules. `Tables` provides, by row: look(p) -> const LookRow*, variant(p) -> const
// std::string*, gloss(p) -> float (< 0 for none), tint(p) -> int64, detail(p) -> const std::string*,
// bare(p) -> bool, special(p) -> const SpecialShape*; by material index: material(i) -> const
// Material* (without a "mats" list, any index answers; the code is then the index itself); and the
// head as head().
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "world/batch_set.h"
#include "world/map_head.h"
#include "world/map_rows.h"

namespace kiv::rules {

// A material as the rows name it: its name, pattern code and whether it is a real material.
struct Material {
  std::string name;
  float code = 0;
  bool real = false;
};

// Pattern code of a material name for the part shader; nothing for names it does not know.
std::optional<int> known_look(std::string_view name);
// The same, 0 for names it does not know.
inline int look_code(std::string_view name) { return known_look(name).value_or(0); }
bool is_real(std::string_view name);
Material material_named(std::string name);
// The head's material table; a head without one uses the old fixed list of six.
std::vector<Material> materials_of(const MapHead& head);
// The cloth string of a material variant.
std::string cloth_of(const MaterialVariant& m);

std::array<float, 4> rgb(std::int64_t colour, float alpha = 1);
std::array<float, 4> neon(std::array<float, 4> c, float a);
std::array<float, 4> pane(std::array<float, 4> c, float a);
float solid_if(float transparency, const std::string& material);

// Shape family of a kind index: box, ball, cyl, wedge or corner.
const char* family(int kind);

// A compact batch key: shape and finish as small numbers (interned by the table that made the
// key), cell, drawing distance bits and shadow.
struct CompactKey {
  std::int32_t shape = 0, finish = 0, cell_x = 0, cell_z = 0;
  std::uint32_t far = 0, shadowless = 0;
  bool operator==(const CompactKey&) const = default;
};

// A flat open-addressing table from compact keys to numbers.
class FlatIndex {
 public:
  // The number under `key`, or `fresh` put there when the key is new.
  std::int32_t find_or_add(const CompactKey& key, std::int32_t fresh);

 private:
  struct Slot {
    CompactKey key;
    std::int32_t value = -1;  // -1: empty
  };
  static std::uint64_t hash(const CompactKey& k);
  void grow();

  std::vector<Slot> slots_;  // a power of two, at most half full
  std::size_t used_ = 0;
};

// Batch sets while sorting: each list is found by its compact key in a flat table, so that a row
// costs one hash probe rather than a search through keys of two strings. Lists keep the order they
// were filled in; `into` hands them to a BatchSet by moving them.
//
// A table made `flat` keeps its instances in one list in the order they came, each with the
// number of its entry, and only counts per entry: a parallel sorter then places every instance
// straight into a list of the right size instead of growing many lists and joining them.
class SetTable {
 public:
  struct Entry {
    BatchKey key;
    CompactKey compact;
    std::vector<Instance> list;  // empty in a flat table
    std::size_t count = 0;       // instances under this key
  };

  SetTable() = default;
  explicit SetTable(bool flat) : flat_(flat) {}

  void put(const std::string& shape, const std::string& finish, int cell_x, int cell_z, float far,
           bool shadowless, Instance&& instance);
  // A flat table's instances in the order they came, and the entry of each.
  std::vector<Instance>& flat() { return flat_list_; }
  const std::vector<std::int32_t>& flat_entries() const { return flat_entries_; }
  void reserve_flat(std::size_t n) {
    flat_list_.reserve(n);
    flat_entries_.reserve(n);
  }
  // Every list, in the order its key first came.
  std::vector<Entry>& entries() { return entries_; }
  // The texts behind the numbers of this table's compact keys.
  const std::vector<const std::string*>& shape_texts() const { return shapes_.texts; }
  const std::vector<const std::string*>& finish_texts() const { return finishes_.texts; }
  // Moves every list into `sets`; a key already there gets this table's instances after its own.
  void into(BatchSet& sets);

 private:
  struct Names {
    std::unordered_map<std::string, std::int32_t> ids;
    std::vector<const std::string*> texts;  // by number; the map's nodes stay put when it is moved
    // The text named last, and its number: rows in a run mostly repeat the shape and finish.
    const std::string* last = nullptr;
    std::int32_t last_id = -1;
    std::int32_t intern(const std::string& text);
  };

  std::vector<Entry> entries_;
  FlatIndex index_;
  Names shapes_, finishes_;
  bool flat_ = false;
  std::vector<Instance> flat_list_;
  std::vector<std::int32_t> flat_entries_;
};

class Put {
 public:
  Put(SetTable& sets, const std::vector<std::uint8_t>& bare) : sets_(sets), bare_(bare) {}
  void begin(int row, Vec3 row_size, float veil) {
    row_ = row;
    veil_ = veil;
    lift_ = lift_of(row, row_size);
  }
  void operator()(const std::string& shape, const std::string& finish, const Transform3D& transform,
                  Vec3 size, std::array<float, 4> colour, float code, float own,
                  std::array<float, 2> start = {0, 0});
  float lift() const { return lift_; }

 private:
  SetTable& sets_;
  const std::vector<std::uint8_t>& bare_;
  int row_ = 0;
  float veil_ = 0;
  float lift_ = 0;
};

void truss(Put& put, const MapRow& r);
// A picture on a face of row r (`mesh` null) or on a face of its mesh `*mesh`.
void face_picture(Put& put, const MapRow& r, const FacePicture& e, const std::string& tex,
                  const std::string* mesh);
// Pictures on mesh faces, added after sorting on both paths.
void mesh_faces(const MapHead& head, const MapRows& rows, BatchSet& sets);
// Pictures on faces ("looks" "on").
void faces(const MapHead& head, const MapRows& rows, BatchSet& sets);
void faces(const MapHead& head, const MapRows& rows, SetTable& sets);

// Sorts rows [first, end) in row order (end -1: to the last row).
template <class Tables>
void sort_rows(const Tables& t, const MapRows& rows, SetTable& sets, int first = 0, int end = -1) {
  const MapHead& head = t.head();
  Put put(sets, head.looks.bare);
  const int count = end < 0 ? rows.count() : std::min(end, rows.count());
  for (int p = std::max(first, 0); p < count; ++p) {
    MapRow r = rows.row(p);
    if (!(r.flags & MapRow::kVisible) || r.transparency > 0.98f) continue;
    if (r.kind < 0 || r.kind >= int(KINDS.size())) {
      log::warning("MAP row " + std::to_string(p) + " has kind " + std::to_string(r.kind) +
                   "; it is skipped");
      continue;
    }
    Transform3D at{Basis::from_quat(r.rotation), r.position};
    if (r.kind == 12) {  // TrussPart
      put.begin(p, r.size, r.transparency);
      truss(put, r);
      continue;
    }
    const Material* m = t.material(r.material);
    if (!m) {
      log::warning("MAP row " + std::to_string(p) + " has material " + std::to_string(r.material) +
                   "; it is skipped");
      continue;
    }
    float tr = r.transparency;
    std::string finish = m->name;
    if (finish == "ForceField") tr = std::max(tr, 0.75f);
    if (finish != "Neon" && finish != "ForceField" && !m->real) finish.clear();
    if (const std::string* v = t.variant(p); v && finish != "Neon") finish = *v;
    const float veil = solid_if(tr, m->name);
    auto colour = rgb(r.colour);
    if (veil > 0.01f) {
      finish = finish == "Neon" ? "Clear" : "Glass";
      if (m->name == "Glass")
        colour = pane(colour, 1 - veil);
      else if (finish == "Clear")
        colour = neon(colour, 1 - veil);
      else
        colour[3] = 1 - veil;
    } else if (finish == "Neon") {
      colour = neon(colour, 1);
    } else if (float g = t.gloss(p); g >= 0) {
      if (!head.has_mats || m->name == "SmoothPlastic" || m->name == "Plastic" || m->name == "Glass")
        colour[3] = 1 - g / 100.0f;
    }

    std::string shape = family(r.kind);
    Vec3 size = r.size;
    if (const SpecialShape* s = t.special(p)) {
      at.origin += r.rotation.rotate(s->offset);
      if (s->kind == "FileMesh") {
        size = s->scale;
        shape = "*";
      } else {
        size = {size.x * s->scale.x, size.y * s->scale.y, size.z * s->scale.z};
        shape = s->kind == "Wedge"      ? "wedge"
                : s->kind == "Cylinder" ? "cyl"
                : s->kind == "Sphere"   ? "ball"
                                        : "box";
      }
    }
    float own = 0;
    if (const LookRow* look = t.look(p)) {
      if (look->mesh < 0 || look->mesh >= int(head.looks.mesh.size()) ||
          (look->tex != -1 && (look->tex < 0 || look->tex >= int(head.looks.tex.size())))) {
        log::warning("MAP row " + std::to_string(p) +
                     " names a mesh or texture outside the map's lists; it is skipped");
        continue;
      }
      shape = (shape == "*" ? "*m" : "m") + head.looks.mesh[std::size_t(look->mesh)];
      own = float(look->how & 1);
      const int see_through = veil > 0.05f ? 32 : 0;
      if (look->tex != -1) {
        const int h = look->how & ~1;
        const std::int64_t tint = t.tint(p);
        finish = head.looks.tex[std::size_t(look->tex)] + ":" + std::to_string(h | see_through);
        if ((h & 8) && veil <= 0.05f) {
          own = float(tint);
        } else {
          colour = rgb(tint, veil > 0.05f ? std::round(255.0f * (1 - veil)) / 255.0f : 1.0f);
        }
      }
      if (const std::string* detail = t.detail(p)) {
        if (look->tex == -1) finish = ":" + std::to_string((look->how & 4) | see_through);
        finish += ":" + *detail;
      }
    } else if (r.mesh >= 0) {
      if (r.mesh >= int(head.mesh_ids.size())) {
        log::warning("MAP row " + std::to_string(p) + " has mesh " + std::to_string(r.mesh) +
                     "; it is skipped");
        continue;
      }
      const std::string& id = head.mesh_ids[std::size_t(r.mesh)];
      shape = "m" + id;
      if (auto tex = head.textures.find(id); tex != head.textures.end()) finish = tex->second + ":0";
    } else if (shape == "*") {
      continue;
    }
    put.begin(p, r.size, veil);
    put(shape, finish, at, size, colour, head.has_mats ? m->code : float(r.material), own);
  }
}

}  // namespace kiv::rules
