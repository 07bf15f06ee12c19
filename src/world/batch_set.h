#pragma once
// Batch sets: the static map's instances grouped so that each list becomes one instanced mesh
// batch — one shape, one finish, one ground square, one drawing distance, one shadow setting.
#include <array>
#include <compare>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/math.h"

namespace kiv {

struct BatchKey {
  std::string shape;   // box, ball, cyl, wedge, corner, quad, "m"+mesh id, "*m"+mesh id
  std::string finish;  // finish string
  int cell_x = 0;
  int cell_z = 0;
  float far = 0;  // drawing distance, 0 for unlimited
  bool shadowless = false;

  auto operator<=>(const BatchKey&) const = default;
  bool operator==(const BatchKey&) const = default;
};

struct Instance {
  Transform3D transform;
  Vec3 size;
  std::array<float, 4> colour{1, 1, 1, 1};  // glow colours go above 1
  float code = 0;
  float own = 0;
  std::array<float, 2> start{0, 0};
  int row = 0;
};

// Batch sets in the order their keys first came (row order on both sorters), each key once.
// Keys are compared by value.
class BatchSet {
 public:
  using value_type = std::pair<BatchKey, std::vector<Instance>>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return sets_.begin(); }
  iterator end() { return sets_.end(); }
  const_iterator begin() const { return sets_.begin(); }
  const_iterator end() const { return sets_.end(); }
  std::size_t size() const { return sets_.size(); }
  bool empty() const { return sets_.empty(); }
  void reserve(std::size_t n) { sets_.reserve(n); }

  // The list of a key; a new key comes last, with an empty list.
  std::vector<Instance>& operator[](const BatchKey& key);
  const_iterator find(const BatchKey& key) const;
  // Adds `list` under `key`: after the key's own instances when it is there already.
  void add(BatchKey key, std::vector<Instance> list);
  // Adds a key that the set does not hold yet, without looking it up (sorters whose keys are
  // already unique).
  void add_new(BatchKey key, std::vector<Instance> list) {
    sets_.emplace_back(std::move(key), std::move(list));
  }

 private:
  struct Hash {
    std::size_t operator()(const BatchKey& k) const;
  };
  // Indexes the keys added since the last look-up: filling a set needs no index.
  void index() const;

  std::vector<value_type> sets_;
  mutable std::unordered_map<BatchKey, std::size_t, Hash> index_;
};

inline constexpr int CELL = 256;
// Largest dimension below the first number: drawn up to the second.
inline constexpr std::array<std::array<float, 2>, 3> SEEN = {{{1, 250}, {3, 600}, {64, 1024}}};
inline constexpr float SHADOWLESS = 0.75f;

// How far the part of row `row` with size `size` is grown on each side, so that coplanar faces
// of neighbouring parts do not fight.
float lift_of(int row, Vec3 size);

// Whether a finish on a shape draws translucent.
bool clear_finish(const std::string& shape, const std::string& finish);

// The 20 GPU floats per instance: transform rows, colour, then code, own and start. `lies` lays
// the unit cylinder along x; mid and span are the mesh's bounding box for "m" shapes.
std::vector<float> rows_of(bool lies, const std::vector<Instance>& list, Vec3 mid, Vec3 span);

}  // namespace kiv
