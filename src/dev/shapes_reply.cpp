/*
 * Turns a reply body into groups of points in two passes: the first walks the JSON line and checks
 * the counts, the second copies floats out of the bytes after the newline. The second pass has no
 * bounds checks of its own, so it relies on the size test between them. A failed check returns a
 * reply that holds just the reason.
 */
#include "dev/shapes_reply.h"

#include <cstring>

#include "platform/json_in.h"

namespace kiv {

namespace {

ShapesReply refused(std::string why) {
  ShapesReply r;
  r.why = std::move(why);
  return r;
}

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters.
float little_float(const char* p) {
  std::uint32_t u = std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
                    std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace

ShapesReply ShapesReply::read(std::string_view body) {
  const std::size_t end = body.find('\n');
  if (end == std::string_view::npos) return refused("no line of groups");
  if (end > MOST_HEAD) return refused("the line of groups is too long");
  auto head = json_in::parse(body.substr(0, end));
  if (!head || !head->is_array()) return refused("the line of groups is not a JSON array");
  if (head->size() > MOST_GROUPS) return refused("too many groups");

  ShapesReply out;
  std::int64_t points = 0;
  for (const auto& g : *head) {
    if (!g.is_array() || g.size() < 3 || !g[0].is_string())
      return refused("a group is not [name, vertices, shapes]");
    auto vertices = json_in::integer(g[1]);
    auto shapes = json_in::integer(g[2]);
    if (!vertices || !shapes || *vertices < 0 || *shapes < 0) return refused("a group has a bad count");
    if (*vertices % 2 != 0) return refused("a group has an odd number of points");
    // Compares with what is left of the allowance, so a huge count cannot overflow the sum.
    if (*vertices > MOST_POINTS - points) return refused("more points than a reply may hold");
    const auto& name = g[0].get_ref<const std::string&>();
    if (name.empty() || name.size() > MOST_NAME) return refused("a group has a bad name");
    points += *vertices;
    out.groups.push_back({name, *shapes, {}});
  }
  const std::string_view rest = body.substr(end + 1);
  // Twelve bytes a point: a line of [["a",2,1]] must be followed by exactly 24 bytes.
  if (std::uint64_t(points) * 12 != rest.size()) return refused("the points do not match the counts");

  std::size_t at = 0;
  for (std::size_t i = 0; i < out.groups.size(); ++i) {
    const auto vertices = std::size_t(json_in::integer((*head)[i][1]).value_or(0));
    auto& p = out.groups[i].points;
    p.reserve(vertices * 3);
    for (std::size_t k = 0; k < vertices * 3; ++k, at += 4) p.push_back(little_float(rest.data() + at));
  }
  return out;
}

}  // namespace kiv
