/*
 * Answers one scene query per call: it checks the JSON arguments, asks the physics space, and
 * turns the result back into JSON. `look` reads the filter list first, then runs a ray, a shape
 * cast or an overlap, and puts each part it meets to `wanted`. Casts repeat with the refused
 * shapes skipped until a hit is wanted or the tries run out. The static map travels through all of
 * this as id 0, and no state is kept between calls.
 */
#include "place/vm_query.h"

#include <cmath>
#include <optional>
#include <vector>

#include "platform/physics.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// A missing key and an explicit null look the same to callers. The result refers into `m` or to
// the shared null, so it must not outlive `m`.
const json& field(const json& m, const char* key) {
  static const json none;
  auto it = m.find(key);
  return it == m.end() ? none : *it;
}

// The limit is inclusive and applies to the magnitude, so -limit passes too.
std::optional<double> number(const json& v, double limit) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > limit) return std::nullopt;
  return d;
}

std::optional<Vec3> vec3(const json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Vec3 out;
  float* into[3] = {&out.x, &out.y, &out.z};
  for (std::size_t i = 0; i < 3; ++i) {
    auto d = number(v[i], SceneLook::REACH);
    if (!d) return std::nullopt;
    *into[i] = float(*d);
  }
  return out;
}

// A CFrame as 12 numbers: position, then the rotation by rows. A rotation that is not one is
// made one by the physics space (a degenerate one stands for no rotation).
std::optional<Transform3D> cframe(const json& v) {
  if (!v.is_array() || v.size() != 12) return std::nullopt;
  double n[12];
  for (std::size_t i = 0; i < 12; ++i) {
    auto d = number(v[i], i < 3 ? SceneLook::REACH : 1e3);
    if (!d) return std::nullopt;
    n[i] = *d;
  }
  Transform3D t;
  t.origin = {float(n[0]), float(n[1]), float(n[2])};
  // Row r starts at index 3 + 3r: row 1 takes n[6], n[7] and n[8].
  for (int r = 0; r < 3; ++r) t.basis.rows[r] = {float(n[3 + 3 * r]), float(n[4 + 3 * r]), float(n[5 + 3 * r])};
  return t;
}

json triple(Vec3 v) { return json::array({v.x, v.y, v.z}); }
// Id 0, the static map, is answered as null.
json id_value(std::int64_t id) { return id ? json(id) : json(nullptr); }

struct Placed {
  QueryShape shape;
  Transform3D at;
};

// The shape the args describe, placed; none when it lacks a field or one is out of range.
std::optional<Placed> placed(const json& args) {
  Placed p;
  // "r" takes precedence over "s", and "c" below over "o". A field that is present but malformed
  // fails the whole shape instead of falling back to the other one.
  const json& r = field(args, "r");
  if (!r.is_null()) {
    auto radius = number(r, SceneLook::LARGEST);
    if (!radius || *radius < 0) return std::nullopt;
    p.shape.radius = float(*radius);
  } else {
    auto size = vec3(field(args, "s"));
    if (!size || size->x < 0 || size->y < 0 || size->z < 0 || size->x > SceneLook::LARGEST ||
        size->y > SceneLook::LARGEST || size->z > SceneLook::LARGEST)
      return std::nullopt;
    p.shape.size = *size;
  }
  const json& c = field(args, "c");
  if (!c.is_null()) {
    auto t = cframe(c);
    if (!t) return std::nullopt;
    p.at = *t;
  } else {
    auto o = vec3(field(args, "o"));
    if (!o) return std::nullopt;
    p.at.origin = *o;
  }
  return p;
}

std::int64_t part_of(bool named, std::int64_t tag) { return named ? tag : 0; }

}  // namespace

bool SceneLook::wanted(std::int64_t id, const json& args, const std::unordered_set<std::int64_t>& list) const {
  // Null for the static map, without a tree, or for a part whose record is gone; the "CanCollide"
  // test is then passed over.
  const Tree_::N* at = id && tree ? tree->get(id) : nullptr;
  const json& collide = field(args, "collide");
  if (at && collide.is_boolean() && collide.get<bool>()) {
    const json& can = Tree_::prop(*at, "CanCollide");
    if (can.is_boolean() && !can.get<bool>()) return false;
  }
  const json& inc = field(args, "include");
  const bool include = inc.is_boolean() && inc.get<bool>();
  // The map stands in the tree as the Workspace, so a list naming `space` covers the map as well
  // as the parts below it.
  std::int64_t from = id ? id : space;
  bool found = list.count(from) != 0;
  // A part whose record is gone matches by its own id only; the walk up is bounded, so a
  // broken parent chain cannot hold the VM's call.
  const Tree_::N* n = tree ? tree->get(from) : nullptr;
  // With part 30 in model 20 and a list of {20}, the first step finds the parent 20 and stops.
  for (std::size_t steps = 0; !found && n && n->parent && steps < 4096; ++steps) {
    found = list.count(n->parent) != 0;
    n = tree->get(n->parent);
  }
  // Without "include" the list excludes, so an empty list lets everything through; with "include"
  // an empty list lets nothing through.
  return found == include;
}

json SceneLook::look(std::string_view kind, const json& args) const {
  // Answered before the checks below, so it needs neither arguments nor a physics space.
  if (kind == "soil") return ground;
  if (!args.is_object() || !physics) return nullptr;
  std::unordered_set<std::int64_t> list;
  const json& named = field(args, "list");
  if (!named.is_null()) {
    if (!named.is_array() || named.size() > LIST) return nullptr;
    for (const json& v : named)
      if (auto id = Tree_::id_of(v)) list.insert(*id);
  }

  if (kind == "ray") {
    auto o = vec3(field(args, "o"));
    auto d = vec3(field(args, "d"));
    if (!o || !d) return nullptr;
    std::vector<ShapeId> skip;
    // Each try starts again from the same origin with one more shape skipped, so the distance is
    // always measured from "o". The ray ends at "o" plus "d": the length of "d" is its range.
    for (int i = 0; i < RETRIES; ++i) {
      auto hit = physics->ray(*o, *o + *d, PHYSICS_ALL_LAYERS, skip);
      if (!hit) return nullptr;
      const std::int64_t id = part_of(hit->named, hit->tag);
      if (wanted(id, args, list))
        return {{"d", hit->distance}, {"p", triple(hit->point)}, {"n", triple(hit->normal)}, {"id", id_value(id)}};
      skip.push_back(hit->shape);
    }
    return nullptr;
  }

  auto shape = placed(args);
  if (!shape) return nullptr;

  // Both kinds share one path: the presence of "r" in the arguments, not the kind, decides between
  // sphere and box.
  if (kind == "block" || kind == "sphere") {
    auto d = vec3(field(args, "d"));
    if (!d) return nullptr;
    const float length = std::sqrt(d->dot(*d));
    std::vector<ShapeId> skip;
    for (int i = 0; i < RETRIES; ++i) {
      auto motion = physics->cast_motion(shape->shape, shape->at, *d, PHYSICS_ALL_LAYERS, skip);
      // Both fractions at 1 mean that the whole motion is free.
      if (!motion || (motion->safe >= 1 && motion->unsafe >= 1)) return nullptr;
      Transform3D there = shape->at;
      // The contact is sought at the unsafe fraction, where the shape already touches, while the
      // distance reported uses the safe one. For a motion of length 10 with safe 0.48 and unsafe
      // 0.5, the contact is taken at 5 and "d" is 4.8.
      there.origin = there.origin + *d * motion->unsafe;
      auto touch = physics->contact(shape->shape, there, PHYSICS_ALL_LAYERS, skip);
      if (!touch) return nullptr;
      const std::int64_t id = part_of(touch->named, touch->tag);
      if (wanted(id, args, list))
        return {{"d", length * motion->safe},
                {"p", triple(touch->point)},
                {"n", triple(touch->normal)},
                {"id", id_value(id)}};
      skip.push_back(touch->shape);
    }
    return nullptr;
  }

  // An overlap.
  std::size_t most = 0;
  const json& max = field(args, "max");
  if (!max.is_null()) {
    auto m = number(max, 1e9);
    if (!m || *m < 0) return nullptr;
    most = std::size_t(*m);
  }
  json ids = json::array();
  std::unordered_set<std::int64_t> listed;
  // `MOST` bounds the colliders fetched before the filter runs, whatever "max" says.
  for (const Contact& c : physics->overlap(shape->shape, shape->at, MOST)) {
    const std::int64_t id = part_of(c.named, c.tag);
    // The static map has no id to list, and a part met through several colliders is listed once.
    if (!id || listed.count(id) || !wanted(id, args, list)) continue;
    listed.insert(id);
    ids.push_back(id);
    if (most > 0 && ids.size() >= most) break;
  }
  return ids;
}

}  // namespace kiv
