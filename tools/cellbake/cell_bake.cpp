/*
 * Turns a map's rows into a grid of merged meshes at four levels of detail, held in memory as
 * named files. CellBake::bake checks the head, decodes the drawn rows and hands each to add_row
 * once for every level it is large enough for; add_row appends the row's scaled and turned unit
 * shape to one of a Cell's four surfaces. Once the rows are done, write serialises each cell,
 * squeeze compresses it and the index lists it. Section bounds are checked once, before the row
 * loop, so f32 and i32 check nothing themselves.
 */
#include "cell_bake.h"

#include <meshoptimizer.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "native/bc7.h"
#include "platform/math.h"
#include "world/phone_cell.h"

namespace kiv {

namespace {

// Kinds of the map's kind table that get a shape of their own; the rest are boxes.
constexpr int kBall = 1, kCylinder = 2, kWedge = 3;
// Rows smaller than this (their largest side) are left out of a level.
constexpr std::array<float, CellBake::LEVELS> SMALLEST = {0, 1, 2.5f, 5};
// Share of a row's triangles each level tries to keep, and the error the simplifier may make.
constexpr std::array<float, CellBake::LEVELS> KEEP = {1, 0.5f, 0.25f, 0.125f};
// Relative to the mesh's extents, as meshopt_simplify takes it without options: 0.05 on a shape 20
// units long allows about 1 unit. Level 0 is never simplified.
constexpr std::array<float, CellBake::LEVELS> ERROR = {0, 0.02f, 0.05f, 0.1f};

struct Vertex {
  Vec3 p, n;
  float u = 0, v = 0;
};

struct Shape {
  std::vector<Vertex> v;
  std::vector<std::uint32_t> i;
  void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    const auto base = std::uint32_t(v.size());
    v.push_back({a, n, 0, 0});
    v.push_back({b, n, 1, 0});
    v.push_back({c, n, 1, 1});
    v.push_back({d, n, 0, 1});
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) i.push_back(base + k);
  }
  void tri(Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
    const auto base = std::uint32_t(v.size());
    v.push_back({a, n, 0, 0});
    v.push_back({b, n, 1, 0});
    v.push_back({c, n, 0, 1});
    for (std::uint32_t k : {0u, 1u, 2u}) i.push_back(base + k);
  }
};

// Unit shapes (−0.5 … 0.5), counter-clockwise seen from outside.
Shape box() {
  Shape s;
  const float h = 0.5f;
  s.quad({-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}, {0, 0, 1});
  s.quad({h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, -1});
  s.quad({h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}, {1, 0, 0});
  s.quad({-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}, {-1, 0, 0});
  s.quad({-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}, {0, 1, 0});
  s.quad({-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}, {0, -1, 0});
  return s;
}

Shape wedge() {
  // The slope rises from the front (+z, low) to the back (−z, full height).
  Shape s;
  const float h = 0.5f;
  const Vec3 slope = Vec3{0, 1, 1}.normalized();
  s.quad({-h, -h, h}, {h, -h, h}, {h, h, -h}, {-h, h, -h}, slope);
  s.quad({h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, -1});
  s.quad({-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}, {0, -1, 0});
  s.tri({h, -h, h}, {h, -h, -h}, {h, h, -h}, {1, 0, 0});
  s.tri({-h, -h, -h}, {-h, -h, h}, {-h, h, -h}, {-1, 0, 0});
  return s;
}

Shape cylinder() {
  // Along x, as the map's cylinders are.
  Shape s;
  constexpr int SIDES = 16;
  const float h = 0.5f, tau = 6.2831853f;
  for (int k = 0; k < SIDES; ++k) {
    const float a = tau * float(k) / SIDES, b = tau * float(k + 1) / SIDES;
    const Vec3 pa{0, std::cos(a) * h, std::sin(a) * h}, pb{0, std::cos(b) * h, std::sin(b) * h};
    // One normal for the whole side, taken at its middle angle, so the 16 sides are shaded flat.
    const Vec3 n = Vec3{0, std::cos((a + b) / 2), std::sin((a + b) / 2)};
    s.quad({-h, pa.y, pa.z}, {-h, pb.y, pb.z}, {h, pb.y, pb.z}, {h, pa.y, pa.z}, n);
    s.tri({h, 0, 0}, {h, pa.y, pa.z}, {h, pb.y, pb.z}, {1, 0, 0});
    s.tri({-h, 0, 0}, {-h, pb.y, pb.z}, {-h, pa.y, pa.z}, {-1, 0, 0});
  }
  return s;
}

Shape ball() {
  Shape s;
  constexpr int RINGS = 8, SEGS = 12;
  const float pi = 3.14159265f;
  // One column more than SEGS: the last lies on the first but carries u = 1 instead of 0, so the
  // picture does not run backwards across the seam.
  for (int r = 0; r <= RINGS; ++r)
    for (int g = 0; g <= SEGS; ++g) {
      const float th = pi * float(r) / RINGS, ph = 2 * pi * float(g) / SEGS;
      const Vec3 n{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
      s.v.push_back({n * 0.5f, n, float(g) / SEGS, float(r) / RINGS});
    }
  for (int r = 0; r < RINGS; ++r)
    for (int g = 0; g < SEGS; ++g) {
      const auto a = std::uint32_t(r * (SEGS + 1) + g), b = a + SEGS + 1;
      for (std::uint32_t k : {a, a + 1, b, a + 1, b + 1, b}) s.i.push_back(k);
    }
  return s;
}

const Shape& shape_of(int kind) {
  static const Shape b = box(), w = wedge(), c = cylinder(), s = ball();
  // Kind 0 and any unknown number fall through to the box.
  return kind == kBall ? s : kind == kCylinder ? c : kind == kWedge ? w : b;
}

float f32(std::string_view bin, std::size_t off) {
  // Copied rather than cast, since a section may start at an offset that is not a multiple of 4.
  std::uint32_t u = 0;
  std::memcpy(&u, bin.data() + off, 4);
  return std::bit_cast<float>(u);
}
std::int32_t i32(std::string_view bin, std::size_t off) {
  std::int32_t v = 0;
  std::memcpy(&v, bin.data() + off, 4);
  return v;
}

void put32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(char(v >> (8 * k)));
}
void putf(std::string& out, float v) { put32(out, std::bit_cast<std::uint32_t>(v)); }

struct Row {
  int id = 0;
  Vec3 at, size;
  Quat turn;
  int kind = 0;
  std::array<std::uint8_t, 4> colour{};
  int surface = 0;  // 0 opaque, 1 cut-out, 2 transparent, 3 glowing
  int layer = 0;    // picture layer of a cut-out row
};

// One draw surface of a cell. The arrays v, colour and layer run in parallel, one entry per
// vertex, and must grow together: write stores only the vertex count and a reader finds each array
// by it.
struct Surface {
  std::vector<Vertex> v;
  std::vector<std::array<std::uint8_t, 4>> colour;
  std::vector<int> layer;
  std::vector<std::uint32_t> i;
};

struct Cell {
  std::array<Surface, 4> surfaces;
  // Per row: its id, surface, first index and index count. The last two count entries of that
  // surface's index list, not bytes or triangles.
  std::vector<std::array<std::int32_t, 4>> table;
};

void add_row(Cell& cell, const Row& row, int level) {
  const Shape& unit = shape_of(row.kind);
  Surface& s = cell.surfaces[std::size_t(row.surface)];
  std::vector<std::uint32_t> corners = unit.i;
  // Boxes (36 indices) and wedges (24) are already minimal, so only cylinders (192) and balls
  // (576) are simplified.
  if (level > 0 && corners.size() > 36) {
    // The batcher's simplifier on the row's own unit mesh, scaled to its size first so that the
    // error is measured in map units.
    std::vector<float> pos;
    for (const Vertex& v : unit.v)
      for (float c : {v.p.x * row.size.x, v.p.y * row.size.y, v.p.z * row.size.z}) pos.push_back(c);
    std::vector<std::uint32_t> out(corners.size());
    // Whole triangles are kept: a cylinder has 64, so level 1 aims at 32 (96 indices) and level 3
    // at 8 (24 indices). The floor of 12 indices is four triangles, the fewest that close a solid.
    const auto target = std::size_t(float(corners.size() / 3) * KEEP[std::size_t(level)]) * 3;
    const std::size_t n =
        meshopt_simplify(out.data(), corners.data(), corners.size(), pos.data(), unit.v.size(), 12,
                         std::max<std::size_t>(target, 12), ERROR[std::size_t(level)], 0, nullptr);
    // With less than a closed solid left, the full mesh is kept instead of a row that has
    // collapsed.
    if (n >= 12) {
      out.resize(n);
      corners = std::move(out);
    }
  }
  const auto base = std::uint32_t(s.v.size());
  // All the unit's vertices go in even when simplified, because the simplifier's indices still
  // refer to the original vertex order.
  for (const Vertex& v : unit.v) {
    Vertex w = v;
    w.p = row.at + row.turn.rotate({v.p.x * row.size.x, v.p.y * row.size.y, v.p.z * row.size.z});
    // Normals are divided by the size where positions are multiplied, or they would tilt off
    // stretched faces: a wedge's slope (0, 0.71, 0.71) at size (1, 1, 4) becomes (0, 0.71, 0.18)
    // before normalising. The lower bound avoids dividing by zero on flat rows.
    const Vec3 n{v.n.x / std::max(row.size.x, 1e-3f), v.n.y / std::max(row.size.y, 1e-3f),
                 v.n.z / std::max(row.size.z, 1e-3f)};
    w.n = row.turn.rotate(n.normalized());
    s.v.push_back(w);
    s.colour.push_back(row.colour);
    s.layer.push_back(row.layer);
  }
  const auto first = std::int32_t(s.i.size());
  for (std::uint32_t c : corners) s.i.push_back(base + c);
  cell.table.push_back({row.id, row.surface, first, std::int32_t(corners.size())});
}

std::string write(const Cell& cell) {
  std::string out;
  int n = 0;
  // Surfaces are stored by position, so an empty one below the last used one still gets a pair of
  // zero counts: a cell with only glowing rows writes four pairs.
  for (int k = 0; k < 4; ++k)
    if (!cell.surfaces[std::size_t(k)].i.empty()) n = k + 1;
  put32(out, 0);
  put32(out, std::uint32_t(n));
  for (int k = 0; k < n; ++k) {
    put32(out, std::uint32_t(cell.surfaces[std::size_t(k)].v.size()));
    put32(out, std::uint32_t(cell.surfaces[std::size_t(k)].i.size()));
  }
  put32(out, 0);
  // Each attribute is a run of its own, not interleaved, at 40 bytes per vertex and 4 per index.
  // One box alone takes a 20-byte header, 24 × 40 + 36 × 4 bytes of mesh and a 16-byte table
  // entry: 1140 bytes.
  for (int k = 0; k < n; ++k) {
    const Surface& s = cell.surfaces[std::size_t(k)];
    for (const Vertex& v : s.v)
      for (float c : {v.p.x, v.p.y, v.p.z}) putf(out, c);
    for (const Vertex& v : s.v)
      for (float c : {v.n.x, v.n.y, v.n.z}) putf(out, c);
    for (const Vertex& v : s.v) {
      putf(out, v.u);
      putf(out, v.v);
    }
    for (const auto& c : s.colour) out.append(reinterpret_cast<const char*>(c.data()), 4);
    // Custom channel: the picture layer, low byte first.
    for (int layer : s.layer) {
      const char custom[4] = {char(layer & 255), char(layer >> 8), 0, 0};
      out.append(custom, 4);
    }
    for (std::uint32_t i : s.i) put32(out, i);
  }
  // No count is stored for the table; its 16-byte entries run to the end of the data.
  for (const auto& e : cell.table)
    for (std::int32_t v : e) put32(out, std::uint32_t(v));
  return out;
}

std::string squeeze(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t z = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  // Empty means failure without ambiguity, as a valid frame is never empty; bake then leaves the
  // cell out of both files and index.
  if (ZSTD_isError(z)) return {};
  out.resize(z);
  return out;
}

// Floors instead of truncating, so −1 with side 128 lands in square −1 and does not share square 0
// with +1.
long long floor_div(double v, double side) { return (long long)std::floor(v / side); }

// A colour of its own for each layer of the cut-out pictures.
std::array<std::uint8_t, 3> hole_colour(int layer) {
  // Values stay within 40 … 239 and differ for the first 200 layers, as the factors share no
  // divisor with 200. Layer 1 gives 93, 137, 191.
  return {std::uint8_t(40 + layer * 53 % 200), std::uint8_t(40 + layer * 97 % 200),
          std::uint8_t(40 + layer * 151 % 200)};
}

}  // namespace

CellBake::Baked CellBake::bake(const nlohmann::json& head, std::string_view bin, double side, int holes) {
  Baked out;
  // Written as !(side > 0) so that NaN is refused as well.
  if (!head.is_object() || !head.contains("count") || !head["count"].is_number_integer() || !(side > 0) ||
      !std::isfinite(side))
    return out;
  const long long count = head["count"].get<long long>();
  // Finds a section's byte offset, or nothing when it cannot hold `per` values for every row. The
  // length counts 4-byte values: 100 rows need 1300 in "F", which is 5200 bytes. The offset is
  // compared with the size first, or the unsigned subtraction would wrap around.
  auto section = [&](const char* name, std::size_t per) -> std::optional<std::size_t> {
    auto d = head.find("dir");
    if (d == head.end() || !d->is_object()) return std::nullopt;
    auto s = d->find(name);
    if (s == d->end() || !s->is_object()) return std::nullopt;
    auto off = s->find("off"), len = s->find("len");
    if (off == s->end() || len == s->end() || !off->is_number_integer() || !len->is_number_integer() ||
        off->get<std::int64_t>() < 0 || len->get<std::int64_t>() < 0)
      return std::nullopt;
    const auto o = off->get<std::uint64_t>(), l = len->get<std::uint64_t>();
    if (count < 0 || l < std::uint64_t(count) * per || o > bin.size() || (bin.size() - o) / 4 < l)
      return std::nullopt;
    return std::size_t(o);
  };
  auto f_off = section("F", 13), i_off = section("I", 6);
  if (!f_off || !i_off) return out;
  int neon = -1;
  if (auto m = head.find("mats"); m != head.end() && m->is_array())
    for (std::size_t k = 0; k < m->size(); ++k)
      if ((*m)[k] == "Neon") neon = int(k);

  std::map<std::array<long long, 3>, Cell> cells;
  for (long long r = 0; r < count; ++r) {
    // The strides are the 13 and 6 values asked of section, times 4 bytes; they must change
    // together.
    const std::size_t fo = *f_off + std::size_t(r) * 52, io = *i_off + std::size_t(r) * 24;
    Row row;
    row.id = int(r);
    row.at = {f32(bin, fo), f32(bin, fo + 4), f32(bin, fo + 8)};
    row.turn = Quat{f32(bin, fo + 12), f32(bin, fo + 16), f32(bin, fo + 20), f32(bin, fo + 24)}.normalized();
    row.size = {f32(bin, fo + 28), f32(bin, fo + 32), f32(bin, fo + 36)};
    row.kind = i32(bin, io);
    const auto colour = std::uint32_t(i32(bin, io + 12));
    const std::int32_t look = i32(bin, io + 16), flags = i32(bin, io + 20);
    // The low byte of look is transparency: 64 gives alpha 191, and 255 leaves nothing to draw.
    const int alpha = 255 - (look & 255);
    if (!(flags & 8) || alpha <= 0) continue;  // not drawn
    // Must come before floor_div, whose conversion to an integer is undefined for infinity or NaN.
    if (!std::isfinite(row.at.x) || !std::isfinite(row.at.z) || !std::isfinite(row.at.y)) continue;
    row.colour = {std::uint8_t(colour >> 16), std::uint8_t(colour >> 8), std::uint8_t(colour),
                  std::uint8_t(alpha)};
    // Glowing wins over transparent: a see-through neon row goes on surface 3 and keeps its alpha
    // in the colour.
    row.surface = (look >> 8) == neon ? 3 : alpha < 255 ? 2 : 0;
    // Goes by the row's number in the map: with four layers, rows 0, 5, 10 and 15 get layers 0, 1,
    // 2 and 3 if opaque.
    if (holes > 0 && row.surface == 0 && r % 5 == 0) {
      row.surface = 1;
      row.layer = int(r % holes);
    }
    const float largest = std::max({row.size.x, row.size.y, row.size.z});
    // The centre alone picks the square, so a large row may reach beyond its cell.
    const long long x = floor_div(row.at.x, side), y = floor_div(row.at.z, side);
    for (int level = 0; level < LEVELS; ++level) {
      if (largest < SMALLEST[std::size_t(level)]) continue;
      // The shift halves the square number per level and rounds down for negatives too: x = −600
      // is square −5 at level 0 and −3 at level 1. A row whose largest side is 2 appears in levels
      // 0 and 1 only.
      add_row(cells[{level, x >> level, y >> level}], row, level);
    }
  }

  nlohmann::json index_cells = nlohmann::json::object();
  for (const auto& [sq, cell] : cells) {
    const std::string key = std::to_string(sq[0]) + "_" + std::to_string(sq[1]) + "_" + std::to_string(sq[2]);
    const std::string raw = write(cell);
    std::string frame = squeeze(raw);
    if (frame.empty()) continue;
    // The size before compression, in bytes.
    index_cells[key] = nlohmann::json::array({raw.size()});
    out.files["c" + key] = std::move(frame);
    ++out.cells;
  }
  // One white picture of 4 × 4 with its mipmaps: the test maps have no pictured faces, but every
  // surface kind samples an array.
  std::string pics;
  for (int e = 4; e >= 1; e /= 2) pics.append(std::size_t(e * e * 4), char(255));
  out.files["pictures0"] = std::move(pics);
  nlohmann::json pictures = nlohmann::json::array({nlohmann::json::array({"pictures0", 1, 4, 0})});
  if (holes > 0) {
    // In BC7, the desktop's own format: a GPU without it gets them decoded.
    std::string cut;
    for (int layer = 0; layer < holes; ++layer) {
      const auto c = hole_colour(layer);
      // A layer's whole mip chain is written before the next layer: edges 8, 4, 2 and 1 take 4 + 1
      // + 1 + 1 blocks, 112 bytes.
      for (int e = HOLES_EDGE, level = 0; e >= 1; e /= 2, ++level) {
        std::vector<std::uint8_t> px;
        for (int y = 0; y < e; ++y)
          for (int x = 0; x < e; ++x) {
            const bool hole = level < 2 && x < e / 2 && y < e / 2;
            px.insert(px.end(), {c[0], c[1], c[2], std::uint8_t(hole ? 0 : 255)});
          }
        // Rounded up, since an edge of 2 or 1 still fills a whole 16-byte block.
        std::string blocks(std::size_t((e + 3) / 4) * std::size_t((e + 3) / 4) * 16, '\0');
        Bc7::encode_image(px.data(), e, e, reinterpret_cast<std::uint8_t*>(blocks.data()));
        cut += blocks;
      }
    }
    out.files["pictures1"] = std::move(cut);
    pictures.push_back(nlohmann::json::array({"pictures1", holes, HOLES_EDGE, PhoneCell::PIC_BC7}));
  }
  nlohmann::json index = {
      {"side", side}, {"cells", std::move(index_cells)}, {"pictures", std::move(pictures)}};
  out.files["index.json"] = index.dump();
  return out;
}

}  // namespace kiv
