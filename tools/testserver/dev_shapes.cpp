/*
 * Finds the boxes that reach into a sphere and writes their edges as raw line points behind a
 * one-line JSON header. The query is checked as a whole first, so one missing or malformed number
 * gives the empty list. Both header counts are gathered while the points are written, which is why
 * the header is put together last.
 */
#include "dev_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kiv::testserver {

namespace {

// The whole text must be a finite number: "1e3" passes, "12abc" and "inf" do not.
bool number(const std::map<std::string, std::string>& q, const char* key, double& out) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return false;
  char* end = nullptr;
  out = std::strtod(it->second.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

void put(std::string& out, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  // Lowest byte first on any host: 1.0f, bits 0x3F800000, goes out as 00 00 80 3F.
  for (int b = 0; b < 4; ++b) out.push_back(char((u >> (8 * b)) & 0xFF));
}

}  // namespace

std::string dev_shapes(const std::vector<std::array<float, 6>>& solids,
                       const std::map<std::string, std::string>& q) {
  double x = 0, y = 0, z = 0, r = 0, m = 0;
  if (!number(q, "x", x) || !number(q, "y", y) || !number(q, "z", z) || !number(q, "r", r) ||
      !number(q, "m", m) || m != 0)
    return "[]\n";
  r = std::clamp(r, 0.0, 10000.0);
  std::string points;
  int shapes = 0;
  for (const auto& b : solids) {
    // The box's nearest point to the asked one decides whether it lies within the radius.
    const double dx = std::max({double(b[0]) - x, 0.0, x - double(b[3])});
    const double dy = std::max({double(b[1]) - y, 0.0, y - double(b[4])});
    const double dz = std::max({double(b[2]) - z, 0.0, z - double(b[5])});
    if (dx * dx + dy * dy + dz * dz > r * r) continue;
    ++shapes;
    auto corner = [&](int i) {
      // Bits 1, 2 and 4 pick the far side on x, y and z: i = 5 gives b[3], b[1], b[5].
      return std::array<float, 3>{b[i & 1 ? 3 : 0], b[i & 2 ? 4 : 1], b[i & 4 ? 5 : 2]};
    };
    // The twelve edges: corner pairs that differ in one axis.
    for (int i = 0; i < 8; ++i)
      for (int bit : {1, 2, 4})
        if (!(i & bit))
          for (int end : {i, i | bit})
            for (float v : corner(end)) put(points, v);
  }
  // A point is 12 bytes, so one box gives 12 edges, 24 points and 288 bytes.
  const int vertices = int(points.size() / 12);
  return "[[\"world\"," + std::to_string(vertices) + "," + std::to_string(shapes) + "]]\n" + points;
}

}  // namespace kiv::testserver
