/*
 * Holds the longer rotation and transform operations: blending two quaternions, turning a
 * quaternion into a basis and back, and multiplying, inverting and aiming. Vectors are columns, so
 * a basis has the images of the axes in its columns although it stores rows. Quaternions are taken
 * to be of unit length.
 */
#include "platform/math.h"

namespace kiv {

Quat Quat::slerp(Quat to, float t) const {
  float c = dot(to);
  // q and -q are the same rotation; flipping the sign on a negative dot product takes the shorter
  // way round.
  if (c < 0) {
    c = -c;
    to = {-to.x, -to.y, -to.z, -to.w};
  }
  float a = 1 - t, b = t;
  // Nearly parallel: a straight blend is exact enough and avoids dividing by sin(0).
  if (c < 0.9995f) {
    float theta = std::acos(c);
    float s = std::sin(theta);
    a = std::sin((1 - t) * theta) / s;
    b = std::sin(t * theta) / s;
  }
  return Quat{a * x + b * to.x, a * y + b * to.y, a * z + b * to.z, a * w + b * to.w}.normalized();
}

Basis Basis::from_quat(Quat q) {
  float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  Basis b;
  b.rows[0] = {1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy)};
  b.rows[1] = {2 * (xy + wz), 1 - 2 * (xx + zz), 2 * (yz - wx)};
  b.rows[2] = {2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy)};
  return b;
}

// Divides by four times a component known to be large, to keep precision: w if the trace is
// positive, else the one of the largest diagonal entry. A half turn about X has the diagonal 1,
// -1, -1, so s = 4 and x = 1. The basis must be a rotation without scale.
Quat Basis::to_quat() const {
  const Vec3 (&m)[3] = rows;
  float trace = m[0].x + m[1].y + m[2].z;
  Quat q;
  if (trace > 0) {
    float s = std::sqrt(trace + 1.0f) * 2;
    q = {(m[2].y - m[1].z) / s, (m[0].z - m[2].x) / s, (m[1].x - m[0].y) / s, 0.25f * s};
  } else if (m[0].x > m[1].y && m[0].x > m[2].z) {
    float s = std::sqrt(1.0f + m[0].x - m[1].y - m[2].z) * 2;
    q = {0.25f * s, (m[0].y + m[1].x) / s, (m[0].z + m[2].x) / s, (m[2].y - m[1].z) / s};
  } else if (m[1].y > m[2].z) {
    float s = std::sqrt(1.0f + m[1].y - m[0].x - m[2].z) * 2;
    q = {(m[0].y + m[1].x) / s, 0.25f * s, (m[1].z + m[2].y) / s, (m[0].z - m[2].x) / s};
  } else {
    float s = std::sqrt(1.0f + m[2].z - m[0].x - m[1].y) * 2;
    q = {(m[0].z + m[2].x) / s, (m[1].z + m[2].y) / s, 0.25f * s, (m[1].x - m[0].y) / s};
  }
  return q.normalized();
}

Basis Basis::operator*(const Basis& o) const {
  Basis r;
  for (int i = 0; i < 3; ++i) r.rows[i] = {rows[i].dot(o.column(0)), rows[i].dot(o.column(1)), rows[i].dot(o.column(2))};
  return r;
}

Basis Basis::transposed() const {
  Basis r;
  for (int i = 0; i < 3; ++i) r.rows[i] = column(i);
  return r;
}

Transform3D Transform3D::affine_inverse() const {
  const Vec3 (&m)[3] = basis.rows;
  // Inverse by cofactors: the basis may carry scale, not only rotation.
  Vec3 c0 = m[1].cross(m[2]), c1 = m[2].cross(m[0]), c2 = m[0].cross(m[1]);
  float det = m[0].dot(c0);
  Transform3D t;
  if (det == 0) return t;
  float inv = 1.0f / det;
  t.basis.rows[0] = {c0.x * inv, c1.x * inv, c2.x * inv};
  t.basis.rows[1] = {c0.y * inv, c1.y * inv, c2.y * inv};
  t.basis.rows[2] = {c0.z * inv, c1.z * inv, c2.z * inv};
  // Needs the inverted basis from above: undoing p = Bv + o gives v = B⁻¹p - B⁻¹o.
  t.origin = -t.basis.xform(origin);
  return t;
}

Transform3D Transform3D::looking_at(Vec3 eye, Vec3 target, Vec3 up) {
  // -Z looks forward, as cameras do.
  Vec3 z = (eye - target).normalized();
  Vec3 x = up.cross(z).normalized();
  // Up parallel to the line of sight gives no sideways axis, so X stands in.
  if (x.length_squared() == 0) x = Vec3{1, 0, 0};
  Vec3 y = z.cross(x);
  Transform3D t;
  t.basis.rows[0] = {x.x, y.x, z.x};
  t.basis.rows[1] = {x.y, y.y, z.y};
  t.basis.rows[2] = {x.z, y.z, z.z};
  t.origin = eye;
  return t;
}

}  // namespace kiv
