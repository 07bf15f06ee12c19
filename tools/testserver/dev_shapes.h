#pragma once
// The collision shapes a developer asks for with "/dev/shapes?x=&y=&z=&r=&m=": the edges of the
// fixed boxes of the map within r studs of the point, as one group "world". This server runs no
// physics, so moving shapes (m=1) answer no groups.
#include <array>
#include <map>
#include <string>
#include <vector>

namespace kiv::testserver {

// The reply: a JSON line of [group, vertex count, shape count], then the points as 32-bit
// little-endian floats. An unreadable query answers no groups.
std::string dev_shapes(const std::vector<std::array<float, 6>>& solids,
                       const std::map<std::string, std::string>& query);

}  // namespace kiv::testserver
