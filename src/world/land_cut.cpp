/*
 * Reads land and sea pieces out of the map binary. First entries turns the JSON list into checked
 * numbers, then cut uses one entry to copy its vertices, corners and, for land on request,
 * material and normal bytes. Every range is tested against its section, and each section against
 * the binary, before a byte is read. A bad list entry is skipped with a warning, while a bad cut
 * returns nothing and gives its reason through why.
 */
#include "world/land_cut.h"

#include <cmath>
#include <cstring>

#include "bytes.h"
#include "platform/log.h"

namespace kiv {
namespace {

constexpr double kMostSquare = 8388608;  // far beyond any map, short of float trouble

// Takes a JSON number only when it is whole and not negative: 12.0 passes, 12.5 and -1 do not. The
// limit lies just under 2^53, up to which a double holds every whole number exactly.
std::optional<std::uint64_t> whole(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < 0 || d > 9.0e15 || d != std::floor(d)) return std::nullopt;
  return std::uint64_t(d);
}

// Unlike whole(), this allows negative values, since squares lie on both sides of the origin; the
// limit also keeps the cast within an int.
std::optional<int> square(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > kMostSquare || d != std::floor(d)) return std::nullopt;
  return int(d);
}

const MapSection* section(const MapHead& head, const char* name) {
  auto it = head.dir.find(name);
  return it == head.dir.end() ? nullptr : &it->second;
}

// Whether [first, first + count) × per elements lies inside the section.
bool inside(const MapSection& s, std::uint64_t first, std::uint64_t count, std::uint64_t per) {
  // Dividing first keeps count * per from overflowing on huge input. With a length of 30 and 3 per
  // vertex, 4 vertices take 12, so first may be at most 6: vertices 6 to 9 end exactly at element
  // 30.
  if (count > s.len / per) return false;
  const std::uint64_t span = count * per;
  return first <= (s.len - span) / per;
}

}  // namespace

std::vector<LandEntry> LandCut::entries(const nlohmann::json& list, std::string_view what) {
  std::vector<LandEntry> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    const auto& e = list[k];
    LandEntry entry;
    // Element 0 is not read and elements past the seventh are ignored.
    bool ok = e.is_array() && e.size() >= 7;
    std::optional<int> x, z;
    std::optional<std::uint64_t> fv, vc, fi, ic;
    if (ok) {
      x = square(e[1]);
      z = square(e[2]);
      fv = whole(e[3]);
      vc = whole(e[4]);
      fi = whole(e[5]);
      ic = whole(e[6]);
      ok = x && z && fv && vc && fi && ic;
    }
    if (!ok) {
      log::warning("MAP " + std::string(what) + " entry " + std::to_string(k) +
                   " is malformed; it is skipped");
      // Skipping shortens the result, so a position in it need not match the position in the list.
      continue;
    }
    entry.x = *x;
    entry.z = *z;
    entry.first_vertex = *fv;
    entry.vertices = *vc;
    entry.first_index = *fi;
    entry.indices = *ic;
    out.push_back(entry);
  }
  return out;
}

std::optional<LandArrays> LandCut::cut(const MapHead& head, std::string_view bin, const LandEntry& e,
                                       bool sea, bool bytes, std::string* why) {
  auto fail = [&](std::string text) -> std::optional<LandArrays> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  const char* pn = sea ? "wp" : "lp";
  const char* in = sea ? "wi" : "li";
  const MapSection* ps = section(head, pn);
  const MapSection* is = section(head, in);
  if (!ps || !is) return fail(std::string("the map has no section \"") + (ps ? in : pn) + "\"");
  // Sections were checked against the binary that the head was read with; this binary must be
  // that one, or at least as long.
  auto within_bin = [&](const MapSection& s, std::uint64_t width) {
    // The offset is in bytes but the length in elements of the given width. In a binary of 100
    // bytes, a section at 40 with width 4 may hold up to 15 elements. Testing the offset first
    // keeps the subtraction from wrapping.
    return s.off <= bin.size() && s.len <= (bin.size() - s.off) / width;
  };
  if (!within_bin(*ps, 4) || !within_bin(*is, 4)) return fail("a section lies outside the map binary");
  if (!inside(*ps, e.first_vertex, e.vertices, 3))
    return fail(std::string("its vertices run past section \"") + pn + "\"");
  if (!inside(*is, e.first_index, e.indices, 1))
    return fail(std::string("its corners run past section \"") + in + "\"");
  if (e.indices % 3 != 0) return fail("its corners are not whole triangles");
  // Corners are stored as 32-bit numbers below, so the vertex count must fit them.
  if (e.vertices > 0xFFFFFFFFull) return fail("it has too many vertices");
  const MapSection* cs = nullptr;
  const MapSection* ns = nullptr;
  // Sea pieces never carry these bytes, so cs and ns stay null for them and their sections need
  // not exist.
  if (!sea && bytes) {
    cs = section(head, "lc");
    ns = section(head, "ln");
    if (!cs || !ns) return fail(std::string("the map has no section \"") + (cs ? "ln" : "lc") + "\"");
    if (!within_bin(*cs, 1) || !within_bin(*ns, 1)) return fail("a section lies outside the map binary");
    if (!inside(*cs, e.first_vertex, e.vertices, 4))
      return fail("its material bytes run past section \"lc\"");
    if (!inside(*ns, e.first_vertex, e.vertices, 4)) return fail("its normal bytes run past section \"ln\"");
  }

  LandArrays out;
  const auto* base = reinterpret_cast<const std::uint8_t*>(bin.data());
  out.positions.resize(std::size_t(e.vertices));
  // A vertex is three 4-byte floats, hence 12 bytes; the range test above counted the same vertex
  // as 3 elements.
  const std::uint8_t* p = base + ps->off + e.first_vertex * 12;
  for (std::size_t v = 0; v < out.positions.size(); ++v, p += 12)
    out.positions[v] = {Bytes::f32(p), Bytes::f32(p + 4), Bytes::f32(p + 8)};
  out.corners.resize(std::size_t(e.indices));
  const std::uint8_t* c = base + is->off + e.first_index * 4;
  for (std::size_t k = 0; k < out.corners.size(); ++k, c += 4) {
    // Corners in the binary count from the start of the section and are rebased to this piece.
    // With first vertex 1000 and 50 vertices, 1007 becomes 7, while 999 and 1050 are refused. The
    // signed 64-bit difference lets a corner before the piece show up as negative.
    const std::int64_t at = std::int64_t(Bytes::i32(c)) - std::int64_t(e.first_vertex);
    if (at < 0 || std::uint64_t(at) >= e.vertices)
      return fail("corner " + std::to_string(k) + " lies outside its vertices");
    out.corners[k] = std::uint32_t(at);
  }
  // Here ns is set too, as both were required together. Each vertex has 4 bytes in either section,
  // found by the same vertex number as its position. Otherwise both arrays stay empty.
  if (cs) {
    out.materials.resize(std::size_t(e.vertices));
    std::memcpy(out.materials.data(), base + cs->off + e.first_vertex * 4, std::size_t(e.vertices) * 4);
    out.normals.resize(std::size_t(e.vertices));
    std::memcpy(out.normals.data(), base + ns->off + e.first_vertex * 4, std::size_t(e.vertices) * 4);
  }
  return out;
}

}  // namespace kiv
