/*
 * Works out boxes, texture sizes and shader value kinds from the arguments alone; only expand and
 * merge change an object, the box they are called on. An Aabb starts invalid, and the box methods
 * here test that flag first, so an empty box never counts as a point at the origin.
 * texture_level_bytes builds on texture_format_bytes, and value_fits on is_sampler.
 */
#include "platform/render_types.h"

#include <algorithm>
#include <cmath>

namespace kiv {

void Aabb::expand(Vec3 p) {
  if (!valid) {
    min = max = p;
    valid = true;
    return;
  }
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Aabb::merge(const Aabb& o) {
  if (!o.valid) return;
  // Two opposite corners are enough to cover all of o, and the first makes an empty box valid.
  expand(o.min);
  expand(o.max);
}

Aabb Aabb::transformed(const Transform3D& t) const {
  if (!valid) return *this;
  // Centre and half extents: the new half extent is |basis| times the old one.
  Vec3 c = t.xform(centre());
  Vec3 h = size() * 0.5f;
  // A cube of half extent 1 turned 45° about y gets x and z half extents of about 1.41;
  // translation acts on the centre only.
  Vec3 e;
  const Vec3(&r)[3] = t.basis.rows;
  e.x = std::abs(r[0].x) * h.x + std::abs(r[0].y) * h.y + std::abs(r[0].z) * h.z;
  e.y = std::abs(r[1].x) * h.x + std::abs(r[1].y) * h.y + std::abs(r[1].z) * h.z;
  e.z = std::abs(r[2].x) * h.x + std::abs(r[2].y) * h.y + std::abs(r[2].z) * h.z;
  Aabb out;
  out.min = c - e;
  out.max = c + e;
  out.valid = true;
  return out;
}

Aabb Aabb::grown(float margin) const {
  if (!valid) return *this;
  Aabb out = *this;
  Vec3 m{margin, margin, margin};
  out.min -= m;
  out.max += m;
  return out;
}

int texture_format_bytes(TextureFormat f) {
  switch (f) {
    case TextureFormat::r8:
      return 1;
    case TextureFormat::rg8:
      return 2;
    case TextureFormat::rgba8:
      return 4;
    case TextureFormat::rgba16f:
      return 8;
    case TextureFormat::r16f:
      return 2;
    case TextureFormat::rgb32f:
      return 12;
    case TextureFormat::rgba32f:
      return 16;
    case TextureFormat::bc7:
      return 16;
  }
  return 0;
}

std::size_t texture_level_bytes(TextureFormat f, int width, int height, int depth) {
  if (width <= 0 || height <= 0 || depth <= 0) return 0;
  if (f == TextureFormat::bc7) {
    // Sides round up to whole blocks: 5 × 5 texels take 2 × 2 blocks, 64 bytes, and a 1 × 1 level
    // still takes 16.
    return static_cast<std::size_t>((width + 3) / 4) * ((height + 3) / 4) * 16 * depth;
  }
  return static_cast<std::size_t>(width) * height * depth * texture_format_bytes(f);
}

ValueType value_type_of(const ShaderValue& v) {
  // The cases follow the order of the alternatives in ShaderValue, so a change there must be made
  // here too; index 0, the empty value, gives none.
  switch (v.index()) {
    case 1:
      return ValueType::float_;
    case 2:
      return ValueType::int_;
    case 3:
      return ValueType::vec2;
    case 4:
      return ValueType::vec3;
    case 5:
      return ValueType::vec4;
    case 6:
      return ValueType::sampler2d;
    default:
      return ValueType::none;
  }
}

bool is_sampler(ValueType t) {
  return t == ValueType::sampler2d || t == ValueType::sampler3d || t == ValueType::sampler2darray;
}

bool value_fits(ValueType want, ValueType have) {
  if (want == have) return true;
  if (is_sampler(want)) return have == ValueType::sampler2d;
  // An int literal where a float is declared is what callers mean.
  return want == ValueType::float_ && have == ValueType::int_;
}

}  // namespace kiv
