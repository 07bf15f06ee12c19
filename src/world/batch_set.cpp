/*
 * Groups map instances by key and flattens each group into floats for instanced drawing. The sets
 * lie in a vector in order of arrival, with a hash index from key to position that is brought up
 * to date on look-up. The free functions work on single parts, finishes or lists and share no
 * state with the sets.
 */
#include "world/batch_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv {

std::size_t BatchSet::Hash::operator()(const BatchKey& k) const {
  std::size_t h = std::hash<std::string>()(k.shape);
  for (std::size_t v :
       {std::hash<std::string>()(k.finish), std::size_t(std::uint32_t(k.cell_x)),
        std::size_t(std::uint32_t(k.cell_z)), std::hash<float>()(k.far), std::size_t(k.shadowless)})
    h = (h ^ v) * 0x100000001B3ULL;
  return h;
}

// Entries from `index_.size()` on are the unindexed ones: with 5 sets and 3 indexed, positions 3
// and 4 are added. This counts on unique keys, as `add_new` demands.
void BatchSet::index() const {
  for (std::size_t k = index_.size(); k < sets_.size(); ++k) index_.emplace(sets_[k].first, k);
}

// The reference holds until another key is added, which may move the vector's contents.
std::vector<Instance>& BatchSet::operator[](const BatchKey& key) {
  index();
  auto [it, fresh] = index_.try_emplace(key, sets_.size());
  if (fresh) sets_.emplace_back(key, std::vector<Instance>{});
  return sets_[it->second].second;
}

BatchSet::const_iterator BatchSet::find(const BatchKey& key) const {
  index();
  auto it = index_.find(key);
  return it == index_.end() ? sets_.end() : sets_.begin() + std::ptrdiff_t(it->second);
}

void BatchSet::add(BatchKey key, std::vector<Instance> list) {
  index();
  // The index copies the key here, so it can still be moved into the set below.
  auto [it, fresh] = index_.try_emplace(key, sets_.size());
  if (fresh) {
    sets_.emplace_back(std::move(key), std::move(list));
    return;
  }
  auto& into = sets_[it->second].second;
  if (into.empty())
    into = std::move(list);
  else
    into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

// Smaller parts grow more, and `row % 4` sets equal sizes apart. Length 16 in row 6 gives 0.002 ×
// 4 + 2 × 0.0006 = 0.0092; the cap of 1% of the length holds back tiny parts.
float lift_of(int row, Vec3 size) {
  float l = size.length();
  float steps = std::clamp(std::log2(256.0f / std::max(l, 0.001f)), 0.0f, 8.0f);
  return std::min(0.002f * steps + float(row % 4) * 0.0006f, l * 0.01f);
}

bool clear_finish(const std::string& shape, const std::string& finish) {
  if (finish == "Glass" || finish == "Clear" || shape == "quad") return true;
  auto colon = finish.find(':');
  if (colon == std::string::npos || finish.starts_with("~")) return false;
  // Reads the number after the first colon: 40 contains bit 32 and is translucent, 7 is not. Text
  // without digits reads as 0.
  long how = std::strtol(finish.c_str() + colon + 1, nullptr, 10);
  return (how & 32) != 0;
}

std::vector<float> rows_of(bool lies, const std::vector<Instance>& list, Vec3 mid, Vec3 span) {
  std::vector<float> out;
  out.reserve(list.size() * 20);
  // Keeps the division below off zero for flat meshes.
  span = {std::max(span.x, 0.0001f), std::max(span.y, 0.0001f), std::max(span.z, 0.0001f)};
  for (const Instance& e : list) {
    Vec3 s{e.size.x / span.x, e.size.y / span.y, e.size.z / span.z};
    Basis scaled = e.transform.basis;
    for (auto& r : scaled.rows) r = {r.x * s.x, r.y * s.y, r.z * s.z};
    Transform3D t{scaled, e.transform.origin};
    if (lies) {
      // A quarter turn about -z: the unit cylinder's y axis along the part's x axis.
      Basis turn;
      turn.rows[0] = {0, 1, 0};
      turn.rows[1] = {-1, 0, 0};
      turn.rows[2] = {0, 0, 1};
      t.basis = t.basis * turn;
    } else {
      // Puts the mesh's middle on the part's origin, using the scaled basis. Unrotated, with scale
      // 3, middle 1 and origin 10, the origin becomes 7, and 7 + 3 × 1 = 10.
      t.origin = t.xform(-mid);
    }
    for (int r = 0; r < 3; ++r) {
      const Vec3& row = t.basis.rows[r];
      float o = r == 0 ? t.origin.x : r == 1 ? t.origin.y : t.origin.z;
      out.insert(out.end(), {row.x, row.y, row.z, o});
    }
    out.insert(out.end(), e.colour.begin(), e.colour.end());
    out.insert(out.end(), {e.code, e.own, e.start[0], e.start[1]});
  }
  return out;
}

}  // namespace kiv
