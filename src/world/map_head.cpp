/*
 * Turns the parsed head into a `MapHead` whose section ranges and row count can be relied on by
 * later readers. `MapHead::read` first checks the count and the sections and stops at the first
 * failure. The tables after that cannot fail the head: the small converters at the top replace a
 * value of the wrong type or range with a fallback, and the table readers skip what they cannot
 * use. An index column mostly falls back to -1, so that a bad value does not turn into a reference
 * to entry 0.
 */
#include "world/map_head.h"

#include <cmath>
#include <limits>

#include "platform/log.h"

namespace kiv {
namespace {

using nlohmann::json;

std::optional<double> num(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

int as_int(const json& v, int fallback = 0) {
  auto d = num(v);
  // The range is tested on the double, because converting one that does not fit an int is
  // undefined behaviour. A fraction is cut toward zero, so 3.9 gives 3.
  if (!d || *d < std::numeric_limits<int>::min() || *d > std::numeric_limits<int>::max()) return fallback;
  return int(*d);
}

float as_float(const json& v, float fallback = 0) {
  auto d = num(v);
  return d ? float(*d) : fallback;
}

std::vector<std::string> texts(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  // Each element yields one text, whatever its type, so positions stay the same as in the JSON
  // array that other tables index into.
  for (const auto& e : v) out.push_back(number_text(e));
  return out;
}

// Flat int lists with `stride` numbers per entry; a trailing partial entry is dropped.
const json* flat(const json& looks, const char* key, std::size_t stride) {
  // The result points into `looks` and is valid only while that object lives. With stride 4 and 10
  // numbers the caller's loop reads entries at 0 and 4 and leaves the last 2.
  auto it = looks.find(key);
  if (it == looks.end() || !it->is_array()) return nullptr;
  if (it->size() % stride != 0)
    log::warning(std::string("MAP looks.") + key + " has a partial entry; it is skipped");
  return &*it;
}


void read_pictures(const json& looks, const char* key, std::size_t stride, std::vector<FacePicture>& out) {
  const json* a = flat(looks, key, stride);
  if (!a) return;
  for (std::size_t i = 0; i + stride <= a->size(); i += stride) {
    const json& e = *a;
    FacePicture p;
    p.row = as_int(e[i], -1);
    p.face = as_int(e[i + 1], -1);
    p.tex = as_int(e[i + 2], -1);
    p.alpha = as_int(e[i + 3], 255);
    p.colour = as_int(e[i + 4], 0xFFFFFF);
    p.tile_u = as_float(e[i + 5]);
    p.tile_v = as_float(e[i + 6]);
    p.off_u = as_float(e[i + 7]);
    p.off_v = as_float(e[i + 8]);
    // Only the ten-number form names a mesh part; with nine numbers `mesh` keeps its -1.
    if (stride == 10) p.mesh = as_int(e[i + 9], -1);
    out.push_back(p);
  }
}

void read_looks(const json& looks, MapLooks& out) {
  if (!looks.is_object()) return;
  if (const json* a = flat(looks, "rows", 4))
    for (std::size_t i = 0; i + 4 <= a->size(); i += 4)
      out.rows.push_back(
          {as_int((*a)[i], -1), as_int((*a)[i + 1], -1), as_int((*a)[i + 2], -1), as_int((*a)[i + 3])});
  if (auto it = looks.find("mesh"); it != looks.end()) out.mesh = texts(*it);
  if (auto it = looks.find("tex"); it != looks.end()) out.tex = texts(*it);
  if (auto it = looks.find("special"); it != looks.end() && it->is_object()) {
    for (const auto& [key, v] : it->items()) {
      char* end = nullptr;
      long row = std::strtol(key.c_str(), &end, 10);
      // The key must be a whole decimal row number: in "12a" the parse stops at the "a", so `*end`
      // is not zero. The empty key needs its own test, since it would otherwise pass as row 0.
      if (key.empty() || *end || row < 0 || row > std::numeric_limits<int>::max() || !v.is_array() ||
          v.size() < 7 || !v[0].is_string()) {
        log::warning("MAP looks.special entry \"" + key + "\" is malformed; it is skipped");
        continue;
      }
      out.special[int(row)] = {v[0].get<std::string>(),
                               {as_float(v[1], 1), as_float(v[2], 1), as_float(v[3], 1)},
                               {as_float(v[4]), as_float(v[5]), as_float(v[6])}};
    }
  }
  if (const json* a = flat(looks, "mat", 2))
    for (std::size_t i = 0; i + 2 <= a->size(); i += 2)
      out.mat.emplace_back(as_int((*a)[i], -1), as_int((*a)[i + 1], -1));
  if (auto it = looks.find("mats"); it != looks.end() && it->is_array()) {
    for (const auto& e : *it) {
      // A malformed entry is still appended, with default values, because `mat` refers to these by
      // position and dropping one would shift all that follow.
      MaterialVariant m;
      if (e.is_array() && e.size() >= 2) {
        m.file = e[0].is_string() ? e[0].get<std::string>() : number_text(e[0]);
        m.tile = number_text(e[1]);
        if (e.size() >= 5) {
          m.material = e[2].is_string() ? e[2].get<std::string>() : "";
          m.variant = e[3].is_string() ? e[3].get<std::string>() : "";
          m.organic = e[4].is_boolean() ? e[4].get<bool>() : as_int(e[4]) != 0;
          m.named = true;
        }
      }
      out.mats.push_back(std::move(m));
    }
  }
  if (const json* a = flat(looks, "gloss", 2))
    for (std::size_t i = 0; i + 2 <= a->size(); i += 2)
      out.gloss.emplace_back(as_int((*a)[i], -1), as_float((*a)[i + 1]));
  if (const json* a = flat(looks, "tint", 2))
    for (std::size_t i = 0; i + 2 <= a->size(); i += 2)
      out.tint.emplace_back(as_int((*a)[i], -1), as_int((*a)[i + 1], 0xFFFFFF));
  if (auto it = looks.find("surface"); it != looks.end() && it->is_array()) {
    for (const auto& g : *it) {
      // Nothing refers to surface groups by position, so a malformed one can be left out.
      if (!g.is_array() || g.size() < 2 || !g[0].is_string() || !g[1].is_array()) continue;
      std::vector<int> rows;
      for (const auto& r : g[1]) rows.push_back(as_int(r, -1));
      out.surface.emplace_back(g[0].get<std::string>(), std::move(rows));
    }
  }
  if (auto it = looks.find("bare"); it != looks.end() && it->is_string())
    out.bare = base64_bytes(it->get<std::string>());
  read_pictures(looks, "on", 9, out.on);
  read_pictures(looks, "onm", 10, out.onm);
}

}  // namespace

std::vector<std::uint8_t> base64_bytes(const std::string& text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else
      continue;  // padding and line breaks
    // Old bits shifted off the top do no harm, since at most the low 14 are still needed. For
    // "QUI=", Q (16) and U (20) make 1044 with 12 bits, and 1044 >> 4 gives byte 65; I (8) then
    // gives byte 66, and the 2 bits left over are dropped.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
    }
  }
  return out;
}

std::string number_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A whole float such as 12.0 must become "12", where `dump` would write "12.0" and miss a
    // lookup by id. The bound stays below 2^53, up to which a double holds every integer exactly.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
      return std::to_string(std::int64_t(d));
    return v.dump();
  }
  return v.dump();
}

std::size_t MapHead::element_size(const std::string& section) {
  return section == "lc" || section == "ln" ? 1 : 4;
}

std::optional<MapHead> MapHead::read(const json& head, std::size_t bin_size, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<MapHead> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!head.is_object()) return fail("the map head is not an object");
  MapHead out;
  auto count = head.find("count");
  if (count == head.end() || !num(*count) || *num(*count) < 0 ||
      *num(*count) > std::numeric_limits<int>::max())
    return fail("the map head has no row count");
  out.count = int(*num(*count));

  // A head without "dir" is not refused here; the row check below then fails it unless the count
  // is 0.
  if (auto dir = head.find("dir"); dir != head.end()) {
    if (!dir->is_object()) return fail("the map head's section list is not an object");
    for (const auto& [name, s] : dir->items()) {
      // The limit of 9e18 keeps both conversions to 64-bit integers in range.
      if (!s.is_object() || !s.contains("off") || !s.contains("len") || !num(s["off"]) || !num(s["len"]) ||
          *num(s["off"]) < 0 || *num(s["len"]) < 0 || *num(s["off"]) > 9e18 || *num(s["len"]) > 9e18)
        return fail("section \"" + name + "\" of the map has no offset and length");
      MapSection sec{std::uint64_t(*num(s["off"])), std::uint64_t(*num(s["len"]))};
      std::uint64_t width = element_size(name);
      // Testing the offset first keeps the subtraction from wrapping, and dividing the room left
      // avoids a product that could overflow. With 100 bytes, offset 40 and width 4, at most 15
      // elements fit.
      if (sec.off > bin_size || sec.len > (bin_size - sec.off) / width)
        return fail("section \"" + name + "\" lies outside the map binary of " + std::to_string(bin_size) +
                    " bytes");
      out.dir[name] = sec;
    }
  }
  for (auto [name, per] : {std::pair{"F", 13}, std::pair{"I", 6}}) {
    // A missing section counts as empty. A count of 100 needs 1300 elements in "F" and 600 in "I".
    std::uint64_t have = out.dir.count(name) ? out.dir[name].len : 0;
    if (have < std::uint64_t(out.count) * std::uint64_t(per))
      return fail(std::string("section \"") + name + "\" holds fewer than " + std::to_string(out.count) +
                  " rows");
  }

  if (auto sp = head.find("spawns"); sp != head.end() && sp->is_array()) {
    for (const auto& e : *sp) {
      if (e.is_array() && e.size() >= 4) {
        out.spot = {as_float(e[1]), as_float(e[2]), as_float(e[3])};
        break;
      }
    }
  }
  // An empty list leaves `has_mats` false, which makes the sorter's material lookup use its
  // built-in choice instead of an index into this list.
  if (auto it = head.find("mats"); it != head.end() && it->is_array() && !it->empty()) {
    out.has_mats = true;
    out.mats = texts(*it);
  }
  if (auto it = head.find("meshIds"); it != head.end()) out.mesh_ids = texts(*it);
  if (auto it = head.find("textures"); it != head.end() && it->is_object())
    for (const auto& [k, v] : it->items()) out.textures[k] = number_text(v);
  if (auto it = head.find("looks"); it != head.end()) read_looks(*it, out.looks);
  return out;
}

}  // namespace kiv
