/*
 * Builds the view and projection matrices and maps between world points and viewport pixels.
 * project goes through both matrices, while unproject and unproject_at undo the lens by hand in
 * camera space and then apply the transform. A change to how fov, size or aspect act therefore has
 * to reach both directions.
 */
#include "platform/camera.h"

#include <cmath>

namespace kiv {

Mat4 Camera::view_matrix() const { return Mat4::from_transform(transform.affine_inverse()); }

Mat4 Camera::projection_matrix(float aspect) const {
  if (aspect <= 0 || !std::isfinite(aspect)) aspect = 1;
  if (projection == Projection::orthographic) return Mat4::orthographic(size, aspect, near, far);
  return Mat4::perspective(fov, aspect, near, far);
}

std::optional<Float2> Camera::project(Vec3 point, Float2 viewport) const {
  if (viewport.x <= 0 || viewport.y <= 0) return std::nullopt;
  if (projection == Projection::perspective && is_behind(point)) return std::nullopt;
  Mat4 vp = projection_matrix(viewport.x / viewport.y) * view_matrix();
  float c[4];
  vp.apply(point, c);
  if (c[3] == 0) return std::nullopt;
  float nx = c[0] / c[3], ny = c[1] / c[3];
  // The y axis flips because clip space points up and pixel rows count down: in a viewport 100
  // high, ny = 1 lands on 0 and ny = -1 on 100.
  return Float2{(nx * 0.5f + 0.5f) * viewport.x, (0.5f - ny * 0.5f) * viewport.y};
}

Vec3 Camera::unproject_at(Float2 pixel, Float2 viewport, float depth) const {
  float aspect = viewport.y > 0 ? viewport.x / viewport.y : 1;
  float nx = viewport.x > 0 ? pixel.x / viewport.x * 2 - 1 : 0;
  float ny = viewport.y > 0 ? 1 - pixel.y / viewport.y * 2 : 0;
  Vec3 local;
  if (projection == Projection::orthographic) {
    local = {nx * size * 0.5f * aspect, ny * size * 0.5f, -depth};
  } else {
    // Tangent of half the vertical angle, hence 360 and not 180: a fov of 90 gives 1.
    float t = std::tan(fov * 3.14159265f / 360.0f);
    local = {nx * t * aspect * depth, ny * t * depth, -depth};
  }
  return transform.xform(local);
}

Ray Camera::unproject(Float2 pixel, Float2 viewport) const {
  Vec3 a = unproject_at(pixel, viewport, near);
  if (projection == Projection::orthographic) return {a, forward().normalized()};
  return {a, (a - position()).normalized()};
}

}  // namespace kiv
