/*
 * Turns the phone map's files into checked data: the JSON index into squares and picture entries,
 * and a compressed cell into surfaces without the hidden rows. A cell is inflated against the size
 * its index entry lists, then its byte layout is validated while it is read, and its vectors are
 * finally moved into mesh arrays. These functions share no state, so `Near` can run a cell's load
 * on the worker pool. An unusable index or cell gives nullopt with a reason in `why`, while a
 * single bad index entry is skipped.
 */
#include "world/phone_cell.h"

#include <zstd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "bytes.h"
#include "platform/json_in.h"

namespace kiv {

namespace {

// Callers may pass null for `why` when they do not need the reason.
void say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

const std::uint8_t* at(std::string_view data, std::uint64_t off) {
  return reinterpret_cast<const std::uint8_t*>(data.data()) + off;
}

// The whole text must be one decimal int: "-3" passes, while "", "+3", "3a" and a number too large
// for an int are refused.
std::optional<int> whole(std::string_view text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

// Accepts a JSON number written as 4 or 4.0 but not 4.5. The range is tested on the double, before
// the cast, so a huge value cannot overflow the int.
std::optional<int> small_int(const nlohmann::json& v, int lo, int hi) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return int(d);
}

}  // namespace

std::string PhoneCell::key(CellSquare s) {
  return std::to_string(s.level) + "_" + std::to_string(s.x) + "_" + std::to_string(s.y);
}

// The inverse of `key`: "0_5_-3" gives level 0, x 5, y -3. Exactly two underscores are required.
// The level's range is not tested here; `index` does that.
std::optional<CellSquare> PhoneCell::square(std::string_view key) {
  const auto a = key.find('_');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = key.find('_', a + 1);
  if (b == std::string_view::npos || key.find('_', b + 1) != std::string_view::npos) return std::nullopt;
  auto l = whole(key.substr(0, a)), x = whole(key.substr(a + 1, b - a - 1)), y = whole(key.substr(b + 1));
  if (!l || !x || !y) return std::nullopt;
  return CellSquare{*l, *x, *y};
}

// The parent of (0, 5, -3) is (1, 2, -2); dividing -3 by 2 would give -1 and the wrong square.
CellSquare PhoneCell::parent(CellSquare s) {
  // An arithmetic shift halves toward minus infinity.
  return {s.level + 1, s.x >> 1, s.y >> 1};
}

std::optional<PhoneIndex> PhoneCell::index(std::string_view text, std::string* why) {
  json_in::Refusal r = json_in::Refusal::none;
  auto doc = json_in::parse(text, {}, &r);
  if (!doc) {
    say(why, std::string("the index is not JSON (") + json_in::describe(r) + ")");
    return std::nullopt;
  }
  return index(*doc, why);
}

// A missing or unusable "side" refuses the whole index, since every square's place and size follow
// from it. An index without "cells" is still valid and just has none.
std::optional<PhoneIndex> PhoneCell::index(const nlohmann::json& doc, std::string* why) {
  if (!doc.is_object()) {
    say(why, "the index is not an object");
    return std::nullopt;
  }
  PhoneIndex out;
  auto side = doc.find("side");
  if (side == doc.end() || !side->is_number()) {
    say(why, "the index has no \"side\"");
    return std::nullopt;
  }
  out.side = side->get<double>();
  if (!std::isfinite(out.side) || out.side < MIN_SIDE || out.side > MAX_SIDE) {
    say(why, "the index's \"side\" is not a usable cell side");
    return std::nullopt;
  }
  if (auto cells = doc.find("cells"); cells != doc.end() && cells->is_object()) {
    for (auto& [k, v] : cells->items()) {
      auto sq = square(k);
      // Only four levels exist; a deeper key would make the ancestor walk run on.
      if (!sq || sq->level < 0 || sq->level >= LEVELS || !v.is_array() || v.empty() || !v[0].is_number()) {
        ++out.skipped;
        continue;
      }
      const double raw = v[0].get<double>();
      // The tests run on the double so that the later cast to an unsigned integer is defined and
      // exact.
      if (!std::isfinite(raw) || raw < 0 || raw != std::floor(raw) || raw > double(MAX_RAW)) {
        ++out.skipped;
        continue;
      }
      // The key is kept as spelled in the index because `Near::load` builds the file's name from
      // it.
      out.cells[*sq] = {k, std::uint64_t(raw)};
    }
  }
  if (auto pics = doc.find("pictures"); pics != doc.end() && pics->is_array()) {
    for (const auto& p : *pics) {
      if (!p.is_array() || p.size() < 4 || !p[0].is_string()) continue;
      auto layers = small_int(p[1], 0, MAX_PICTURE_LAYERS), edge = small_int(p[2], 1, MAX_PICTURE_EDGE),
           format = small_int(p[3], 0, 1 << 16);
      const std::string file = p[0].get<std::string>();
      // A name that could leave the "/phone/" folder is refused.
      if (!layers || !edge || !format || file.empty() || file.find('/') != std::string::npos ||
          file.find("..") != std::string::npos || file.find('\\') != std::string::npos)
        continue;
      out.pictures.push_back({file, *layers, *edge, *format});
    }
  }
  return out;
}

// The listed size is checked against MAX_RAW before anything is allocated, so a frame cannot ask
// for more memory than that limit allows.
std::optional<std::string> PhoneCell::inflate(std::string_view frame, std::uint64_t raw, std::string* why) {
  if (raw > MAX_RAW) {
    say(why, "the cell's size passes the limit");
    return std::nullopt;
  }
  const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content == ZSTD_CONTENTSIZE_ERROR) {
    say(why, "the cell is not a Zstandard frame");
    return std::nullopt;
  }
  // A frame that states its size must state the listed one; one that does not is inflated into
  // exactly the listed room and must fill it.
  if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != raw) {
    say(why, "the cell's size differs from the index");
    return std::nullopt;
  }
  // The spare byte exposes a frame that holds too much: with 100 listed, one that inflates to 101
  // bytes fits but fails the comparison, and a longer one makes the decompression fail. It also
  // gives a listed size of 0 a buffer.
  std::string out(std::size_t(raw) + 1, '\0');
  const std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(got) || got != raw) {
    say(why, ZSTD_isError(got) ? "the cell's frame is damaged" : "the cell's size differs from the index");
    return std::nullopt;
  }
  out.resize(std::size_t(raw));
  return out;
}

// Reads a surface count at byte 4, a vertex and index count per surface from byte 8, then the
// surfaces' data and last a row table. With two surfaces the counts fill bytes 8 to 23 and the
// data starts at 28. Sizes are checked before anything is read or allocated by them.
std::optional<CellMesh> PhoneCell::read(std::string_view data, const std::unordered_set<int>& hidden,
                                        std::string* why) {
  const std::uint64_t size = data.size();
  if (size < 12) {
    say(why, "the cell is shorter than its header");
    return std::nullopt;
  }
  const std::uint32_t n = Bytes::u32(at(data, 4));
  if (n > MAX_SURFACES || 12 + 8ull * n > size) {
    say(why, "the cell's surface count does not fit");
    return std::nullopt;
  }
  struct Span {
    std::uint64_t v = 0, i = 0, off = 0;
  };
  std::vector<Span> spans(n);
  std::uint64_t off = 12 + 8ull * n;
  for (std::uint32_t k = 0; k < n; ++k) {
    spans[k].v = Bytes::u32(at(data, 8 + 8ull * k));
    spans[k].i = Bytes::u32(at(data, 12 + 8ull * k));
    spans[k].off = off;
    // Both counts are below 2^32, so this cannot overflow 64 bits.
    off += 40 * spans[k].v + 4 * spans[k].i;
    if (off > size) {
      say(why, "surface " + std::to_string(k) + " runs past the end of the cell");
      return std::nullopt;
    }
    if (spans[k].i % 3 != 0) {
      say(why, "surface " + std::to_string(k) + " is not a whole list of triangles");
      return std::nullopt;
    }
  }
  // All that follows the last surface is the row table, in entries of 16 bytes: row, surface,
  // first index, index count. It may be empty.
  if ((size - off) % 16 != 0) {
    say(why, "the cell's row table is not whole entries");
    return std::nullopt;
  }

  CellMesh mesh;
  // The hidden rows' ranges under their surface, in table order.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> cut(n);
  std::vector<std::uint64_t> end_of(n, 0);
  for (std::uint64_t e = off; e < size; e += 16) {
    const std::int32_t row = Bytes::i32(at(data, e)), surface = Bytes::i32(at(data, e + 4)),
                       first = Bytes::i32(at(data, e + 8)), count = Bytes::i32(at(data, e + 12));
    // Within a surface the ranges must ascend without overlap. The copying below depends on it,
    // since it walks each `cut` list once from front to back.
    if (surface < 0 || std::uint32_t(surface) >= n || first < 0 || count < 0 ||
        std::uint64_t(first) + std::uint64_t(count) > spans[std::size_t(surface)].i ||
        std::uint64_t(first) < end_of[std::size_t(surface)]) {
      say(why, "the cell's row table names indices its surfaces do not have, or overlaps");
      return std::nullopt;
    }
    end_of[std::size_t(surface)] = std::uint64_t(first) + std::uint64_t(count);
    // Every listed row is recorded, hidden or not.
    mesh.rows.insert(row);
    if (count > 0 && hidden.count(row)) cut[std::size_t(surface)].emplace_back(first, count);
  }

  for (std::uint32_t k = 0; k < n; ++k) {
    const Span& s = spans[k];
    // An empty surface is skipped without shifting the others, because `kind` is its position in
    // the file and `Near` picks the material by it.
    if (s.i == 0 || s.v == 0) continue;
    CellSurface out;
    out.kind = int(k);
    // The attributes lie in separate blocks, one after the other, not interleaved per vertex.
    const std::uint64_t pos = s.off, nor = pos + 12 * s.v, uv = nor + 12 * s.v, col = uv + 8 * s.v,
                        cus = col + 4 * s.v, idx = cus + 4 * s.v;
    out.positions.resize(s.v);
    out.normals.resize(s.v);
    out.uvs.resize(s.v);
    out.colours.resize(s.v);
    out.custom.resize(s.v);
    for (std::uint64_t q = 0; q < s.v; ++q) {
      const std::uint8_t* p = at(data, pos + 12 * q);
      out.positions[q] = {Bytes::f32(p), Bytes::f32(p + 4), Bytes::f32(p + 8)};
      if (!std::isfinite(out.positions[q].x) || !std::isfinite(out.positions[q].y) ||
          !std::isfinite(out.positions[q].z)) {
        say(why, "surface " + std::to_string(k) + " has a position that is not a number");
        return std::nullopt;
      }
      const std::uint8_t* m = at(data, nor + 12 * q);
      out.normals[q] = {Bytes::f32(m), Bytes::f32(m + 4), Bytes::f32(m + 8)};
      const std::uint8_t* t = at(data, uv + 8 * q);
      out.uvs[q] = {Bytes::f32(t), Bytes::f32(t + 4)};
      const std::uint8_t* c = at(data, col + 4 * q);
      out.colours[q] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
      const std::uint8_t* u = at(data, cus + 4 * q);
      out.custom[q] = {u[0], u[1], u[2], u[3]};
      // The first two custom bytes form a number, low byte first: 3 and 1 give 3 + 256 = 259. Only
      // surface 1 counts toward the maximum.
      if (k == 1) mesh.max_layer = std::max(mesh.max_layer, int(u[0]) | int(u[1]) << 8);
    }
    // Keep the indices before, between and after the hidden rows' ranges.
    out.indices.reserve(s.i);
    std::uint64_t next = 0;
    // Copies one range of indices and fails on the first that names no vertex of this surface, so
    // none reaches the mesh unchecked.
    auto keep = [&](std::uint64_t from, std::uint64_t to) -> bool {
      for (std::uint64_t q = from; q < to; ++q) {
        const std::int32_t v = Bytes::i32(at(data, idx + 4 * q));
        if (v < 0 || std::uint64_t(v) >= s.v) return false;
        out.indices.push_back(std::uint32_t(v));
      }
      return true;
    };
    bool ok = true;
    // With 12 indices and a hidden range of 6 starting at 3, this keeps 0 to 2, and the call after
    // the loop keeps 9 to 11. The vertices all stay, so the kept indices need no renumbering.
    for (auto [first, count] : cut[k]) {
      ok = ok && keep(next, first);
      next = first + count;
    }
    ok = ok && keep(next, s.i);
    if (!ok) {
      say(why, "surface " + std::to_string(k) + " has an index past its vertices");
      return std::nullopt;
    }
    // A surface whose rows are all hidden is left out, so a valid cell can return a mesh without
    // surfaces.
    if (out.indices.empty()) continue;
    mesh.surfaces.push_back(std::move(out));
  }
  return mesh;
}

// The inflated bytes live only in this call; `read` copies out all it returns, so the mesh does
// not refer to them.
std::optional<CellMesh> PhoneCell::load(std::string_view frame, std::uint64_t raw,
                                        const std::unordered_set<int>& hidden, std::string* why) {
  auto data = inflate(frame, raw, why);
  if (!data) return std::nullopt;
  return read(*data, hidden, why);
}

// Moves the vectors instead of copying them, so the surface must not be used afterwards. The kind
// is not carried over; the caller reads it first.
MeshArrays PhoneCell::arrays(CellSurface&& s) {
  MeshArrays m;
  m.positions = std::move(s.positions);
  m.normals = std::move(s.normals);
  m.uvs = std::move(s.uvs);
  m.colours = std::move(s.colours);
  m.custom_unorm = std::move(s.custom);
  m.indices = std::move(s.indices);
  return m;
}

}  // namespace kiv
