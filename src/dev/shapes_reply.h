#pragma once
// The answer of the collision shapes endpoint: a JSON array up to the first newline, one entry
// [group name, vertex count, shape count] per collision group, then for each group in that order
// its points as three 32-bit little-endian floats each; consecutive pairs of points are line
// segments.
//
// The body comes from a server or a bridge: every count is checked against the bytes that follow
// before a single point is read, so a reply that claims more than it carries is refused whole
// rather than read past its end.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct ShapesReply {
  struct Group {
    std::string name;
    std::int64_t shapes = 0;
    std::vector<float> points;  // x, y, z per point; two points per segment
  };
  // Bounds of a reply the client reads at all.
  static constexpr std::size_t MOST_GROUPS = 256;
  static constexpr std::size_t MOST_HEAD = 64 * 1024;
  static constexpr std::size_t MOST_NAME = 100;
  static constexpr std::int64_t MOST_POINTS = 8'000'000;

  std::vector<Group> groups;
  // Why the body was refused; empty when it was read.
  std::string why;

  static ShapesReply read(std::string_view body);
};

}  // namespace kiv
