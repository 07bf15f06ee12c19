/*
 * Turns an animation's JSON text into lists of keys per joint, with each pose checked and
 * converted to a transform. A wrong root or a missing track object refuses the whole text, while a
 * bad track or key is only counted and skipped. Each pose goes through number, which bounds its
 * values, and then orthonormal, which repairs or refuses its rotation. Whatever JSON is left over
 * is moved into the result, not copied.
 */
#include "animation.h"

#include <cmath>

#include "platform/json_in.h"
#include "platform/log.h"

namespace kiv {

namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Gram-Schmidt over the columns, x first; none when the columns are not independent.
std::optional<Basis> orthonormal(const Basis& b) {
  Vec3 x = b.column(0), y = b.column(1), z = b.column(2);
  auto unit = [](Vec3& v) {
    const float l = v.length();
    // Written as a negated comparison so that a NaN length fails too.
    if (!(l > 1e-6f) || !std::isfinite(l)) return false;
    v = v / l;
    return true;
  };
  if (!unit(x)) return std::nullopt;
  // Removes the part of y along x, so x keeps its direction and y gives way: (2,0,0) and (1,1,0)
  // become (1,0,0) and (0,1,0). This needs x already at unit length.
  y = y - x * x.dot(y);
  if (!unit(y)) return std::nullopt;
  z = z - x * x.dot(z) - y * y.dot(z);
  if (!unit(z)) return std::nullopt;
  Basis out;
  // Basis stores rows, so the three columns are transposed back.
  out.rows[0] = {x.x, y.x, z.x};
  out.rows[1] = {x.y, y.y, z.y};
  out.rows[2] = {x.z, y.z, z.z};
  if (!finite(out.rows[0]) || !finite(out.rows[1]) || !finite(out.rows[2])) return std::nullopt;
  return out;
}

// A JSON number as a float; none for anything else or a value no float can hold.
std::optional<float> number(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return std::nullopt;
  return float(d);
}

}  // namespace

std::optional<Transform3D> Animation::pose(const nlohmann::json& c) {
  // The sizes are checked before any indexing, since reading past the end of a const JSON array is
  // undefined.
  if (!c.is_array() || c.size() != 4 || !c[3].is_array() || c[3].size() != 9) return std::nullopt;
  float n[12];
  for (int i = 0; i < 12; ++i) {
    // Position fills n[0..2] and rotation n[3..11]; i = 7 reads c[3][4], which lands in the middle
    // of row 1.
    auto v = number(i < 3 ? c[i] : c[3][i - 3]);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  Transform3D t;
  t.origin = {n[0], n[1], n[2]};
  if (!finite(t.origin)) return std::nullopt;
  Basis rows;
  for (int r = 0; r < 3; ++r) rows.rows[r] = {n[3 + 3 * r], n[4 + 3 * r], n[5 + 3 * r]};
  auto basis = orthonormal(rows);
  if (!basis) return std::nullopt;
  t.basis = *basis;
  return t;
}

std::optional<Animation> Animation::decode(std::string_view text) {
  json_in::Refusal why = json_in::Refusal::none;
  auto parsed = json_in::parse(text, {}, &why);
  if (!parsed || !parsed->is_object()) {
    log::warning(std::string("animation refused: ") +
                 (parsed ? "not a JSON object" : json_in::describe(why)));
    return std::nullopt;
  }
  nlohmann::json doc = std::move(*parsed);
  auto tracks = doc.find("tracks");
  if (tracks == doc.end() || !tracks->is_object()) {
    log::warning("animation refused: no \"tracks\" object");
    return std::nullopt;
  }
  Animation a;
  int skipped = 0;
  for (auto& [joint, keys] : tracks->items()) {
    if (!keys.is_array()) {
      ++skipped;
      continue;
    }
    // The joint's entry is made before its keys are checked, so it can end up with an empty list.
    std::vector<Key>& out = a.tracks[joint];
    out.reserve(keys.size());
    for (auto& record : keys) {
      if (!record.is_object()) {
        ++skipped;
        continue;
      }
      Key k;
      if (auto c = record.find("c"); c != record.end()) {
        auto t = pose(*c);
        if (!t) {
          ++skipped;
          continue;
        }
        // A key without "c" is kept as well, with posed left false.
        k.posed = true;
        k.c = *t;
        record.erase(c);
      }
      k.fields = std::move(record);
      out.push_back(std::move(k));
    }
  }
  if (skipped) log::warning("animation: skipped " + std::to_string(skipped) + " malformed tracks or keys");
  // The records were moved out above, so only their husks are dropped here; the tracks iterator is
  // invalid from this point.
  doc.erase("tracks");
  a.fields = std::move(doc);
  return a;
}

}  // namespace kiv
