#pragma once
// Batch sets: the static map's instances grouped so that each list becomes one instanced mesh
// batch — one shape, one finish, one ground square, one drawing distance, one shadow setting.
#include <array>
#include <compare>
#include <map>
#include <string>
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

using BatchSet = std::map<BatchKey, std::vector<Instance>>;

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
