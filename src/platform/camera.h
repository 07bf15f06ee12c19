#pragma once
// A camera: where the view is, how it projects, and which render layers it sees. It looks along
// its transform's −z with +y up. project and unproject use viewport pixels, (0, 0) at the top
// left.
#include <cstdint>
#include <optional>

#include "platform/mat4.h"
#include "platform/render_types.h"

namespace kiv {

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
};

class Camera {
 public:
  Transform3D transform;
  Projection projection = Projection::perspective;
  float fov = 75;  // vertical, degrees (perspective)
  float size = 1;  // vertical extent of the view (orthographic)
  float near = 0.05f;
  float far = 4000;
  std::uint32_t cull_mask = 0xFFFFFFFF;  // instances draw when their layers share a bit with it

  Vec3 position() const { return transform.origin; }
  Vec3 forward() const { return -transform.basis.column(2); }

  Mat4 view_matrix() const;
  Mat4 projection_matrix(float aspect) const;

  // The pixel where a world point appears; nothing for a point behind the camera.
  std::optional<Float2> project(Vec3 point, Float2 viewport) const;
  // The ray through a pixel: from the near plane, away from the camera.
  Ray unproject(Float2 pixel, Float2 viewport) const;
  // The world point under a pixel at a depth along the view axis.
  Vec3 unproject_at(Float2 pixel, Float2 viewport, float depth) const;
  bool is_behind(Vec3 point) const { return (point - position()).dot(forward()) < 0; }
};

}  // namespace kiv
