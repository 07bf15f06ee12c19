#pragma once
// A 4 × 4 matrix for projections, laid out column by column as GL takes it.
#include "platform/math.h"

namespace kiv {

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // m[column * 4 + row]

  float& at(int row, int column) { return m[column * 4 + row]; }
  float at(int row, int column) const { return m[column * 4 + row]; }

  static Mat4 from_transform(const Transform3D& t);
  // GL clip space: depth −1 at near, +1 at far.
  static Mat4 perspective(float fov_y_degrees, float aspect, float near, float far);
  // `size` is the height of the view volume.
  static Mat4 orthographic(float size, float aspect, float near, float far);
  static Mat4 ortho_box(float left, float right, float bottom, float top, float near, float far);

  Mat4 operator*(const Mat4& o) const;
  // (x, y, z, w) of the product with (v, 1).
  void apply(Vec3 v, float out[4]) const;
  Mat4 inverse() const;
};

}  // namespace kiv
