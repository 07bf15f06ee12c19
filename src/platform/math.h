/*
 * Gives the value types for positions, rotations and transforms, with the short operations inline.
 * Quat and Basis both describe rotations and convert into each other; Transform3D adds an origin
 * to a Basis. Products of Quat, Basis and Transform3D apply the right operand first. Defaults are
 * the zero vector and the identity, which normalized also falls back on.
 */
#pragma once
// Small value types for 3D work: vectors, quaternions, bases and rigid transforms.
#include <cmath>

namespace kiv {

struct Vec3 {
  float x = 0, y = 0, z = 0;

  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vec3& operator+=(Vec3 o) { return *this = *this + o; }
  Vec3& operator-=(Vec3 o) { return *this = *this - o; }
  constexpr bool operator==(const Vec3&) const = default;

  constexpr float dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
  constexpr Vec3 cross(Vec3 o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  float length() const { return std::sqrt(dot(*this)); }
  constexpr float length_squared() const { return dot(*this); }
  float distance_to(Vec3 o) const { return (o - *this).length(); }
  // A zero vector, or one whose length is NaN, answers zero, so no division by 0 takes place.
  Vec3 normalized() const {
    float l = length();
    return l > 0 ? *this / l : Vec3{};
  }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;

  constexpr Quat() = default;
  constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  static Quat from_axis_angle(Vec3 axis, float angle) {
    Vec3 a = axis.normalized() * std::sin(angle / 2);
    return {a.x, a.y, a.z, std::cos(angle / 2)};
  }

  constexpr Quat operator*(Quat o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
  }
  constexpr float dot(Quat o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
  Quat normalized() const {
    float l = std::sqrt(dot(*this));
    return l > 0 ? Quat{x / l, y / l, z / l, w / l} : Quat{};
  }
  // The conjugate, which equals the inverse only at unit length.
  constexpr Quat inverse() const { return {-x, -y, -z, w}; }
  // Takes a unit quaternion and saves the two full products of q v q⁻¹. A quarter turn about Z on
  // (1, 0, 0): t * w is (0, 1, 0) and u × t is (-1, 0, 0), leaving (0, 1, 0).
  Vec3 rotate(Vec3 v) const {
    Vec3 u{x, y, z};
    Vec3 t = u.cross(v) * 2.0f;
    return v + t * w + u.cross(t);
  }
  // Shortest-arc spherical interpolation.
  Quat slerp(Quat to, float t) const;
};

// Row-major 3x3 rotation (and scale) matrix; rows[i] is row i.
struct Basis {
  Vec3 rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  static Basis from_quat(Quat q);
  Quat to_quat() const;
  Vec3 xform(Vec3 v) const { return {rows[0].dot(v), rows[1].dot(v), rows[2].dot(v)}; }
  Vec3 column(int i) const { return {rows[0].*axis(i), rows[1].*axis(i), rows[2].*axis(i)}; }
  Basis operator*(const Basis& o) const;
  Basis transposed() const;

 private:
  // A member pointer lets column pick a component by number; an index other than 0 or 1 reads z.
  static constexpr float Vec3::*axis(int i) { return i == 0 ? &Vec3::x : i == 1 ? &Vec3::y : &Vec3::z; }
};

struct Transform3D {
  Basis basis;
  Vec3 origin;

  Vec3 xform(Vec3 v) const { return basis.xform(v) + origin; }
  // The inner origin goes through the outer transform, so (a * b).xform(v) equals
  // a.xform(b.xform(v)), rounding aside.
  Transform3D operator*(const Transform3D& o) const { return {basis * o.basis, xform(o.origin)}; }
  // Inverse of a rigid transform (rotation and translation only).
  Transform3D affine_inverse() const;
  static Transform3D looking_at(Vec3 eye, Vec3 target, Vec3 up = {0, 1, 0});
};

}  // namespace kiv
