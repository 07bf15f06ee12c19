#pragma once
// A physics space of static colliders that answers segment ray queries (over Bullet).
//
// Colliders are grouped in bodies: a body is a handle that owns shapes and can be removed with all
// of them. Every shape carries a user tag that queries answer, and a body may be marked `named`
// (its tags are the ids of things the caller names, not plain numbers). Shapes can be switched off and
// on again (a hidden part stops colliding) and moved. Trigger shapes take part in no ray query.
//
// Main thread only. Bad input (an unknown handle, a size or transform that is not finite, a mesh
// with no triangles) answers none or false with a logged warning, never a crash.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/math.h"

namespace kiv {

enum class BodyId : std::uint32_t { none = 0 };
enum class ShapeId : std::uint32_t { none = 0 };

// Collision layers: a ray query's mask meets a shape's layer.
inline constexpr std::uint32_t PHYSICS_DEFAULT_LAYER = 1;
inline constexpr std::uint32_t PHYSICS_ALL_LAYERS = 0xFFFFFFFFu;

struct RayHit {
  float distance = 0;  // from the ray's start to the hit point
  Vec3 point;
  Vec3 normal;
  std::int64_t tag = 0;
  bool named = false;  // the shape's body was made `named`
  ShapeId shape = ShapeId::none;
};

// A shape to query with: a sphere when `radius` is 0 or more, else a box of full edges `size`.
struct QueryShape {
  float radius = -1;
  Vec3 size;
};

// How far a shape may move along a motion: up to `safe` (a fraction of it) it touches nothing,
// at `unsafe` it touches something. Both are 1 for a free motion.
struct CastMotion {
  float safe = 1;
  float unsafe = 1;
};

// A collider that a placed shape touches: the point on its surface and its normal there
// (pointing out of it, towards the shape).
struct Contact {
  Vec3 point;
  Vec3 normal;
  float depth = 0;  // how far the shape reaches into it; 0 or less when merely touching
  std::int64_t tag = 0;
  bool named = false;
  ShapeId shape = ShapeId::none;
};

class Physics {
 public:
  Physics();
  ~Physics();
  Physics(const Physics&) = delete;
  Physics& operator=(const Physics&) = delete;

  // `expected` shapes are made room for at once (a block of a static map), so the body's list
  // of them is not grown and copied shape by shape.
  BodyId body_create(std::uint32_t layer = PHYSICS_DEFAULT_LAYER, std::uint32_t mask = PHYSICS_ALL_LAYERS,
                     int expected = 0, bool named = false);
  // Removes the body and every shape under it.
  void body_remove(BodyId body);

  // Shapes under a body, placed by `at` (rotation and position). Sizes are full extents.
  ShapeId add_box(BodyId body, const Transform3D& at, Vec3 size, std::int64_t tag);
  ShapeId add_sphere(BodyId body, const Transform3D& at, float radius, std::int64_t tag);
  // The convex hull of the points.
  ShapeId add_hull(BodyId body, const Transform3D& at, std::span<const Vec3> points, std::int64_t tag);
  // A triangle mesh: three indices per triangle into `positions`.
  ShapeId add_mesh(BodyId body, const Transform3D& at, std::span<const Vec3> positions,
                   std::span<const std::uint32_t> indices, std::int64_t tag);
  void set_trigger(ShapeId shape, bool trigger);
  bool set_enabled(ShapeId shape, bool enabled);
  bool enabled(ShapeId shape) const;
  bool set_transform(ShapeId shape, const Transform3D& at);
  void remove(ShapeId shape);

  // The first solid surface on the segment a..b whose layer meets `mask`. A shape that holds the
  // start point is not reported (the ray leaves it); nothing for a segment of zero length.
  // Shapes in `skip` are passed over as if they were not there.
  // Rays through Bullet's own ray test alone, not the box slab test (tests and benchmarks
  // compare the two).
  static inline bool plain_rays = false;
  std::optional<RayHit> ray(Vec3 a, Vec3 b, std::uint32_t mask = PHYSICS_ALL_LAYERS,
                            std::span<const ShapeId> skip = {}) const;

  // Shape queries. Trigger and switched-off shapes, shapes in `skip` and layers outside `mask`
  // take no part. A shape whose size or place is not finite (or a negative box edge) answers none.
  // The shape moved from `at` along `motion`: {0, 0} when it touches something at the start.
  std::optional<CastMotion> cast_motion(const QueryShape& shape, const Transform3D& at, Vec3 motion,
                                    std::uint32_t mask = PHYSICS_ALL_LAYERS,
                                    std::span<const ShapeId> skip = {}) const;
  // The collider the placed shape reaches deepest into, if it touches any.
  std::optional<Contact> contact(const QueryShape& shape, const Transform3D& at,
                                 std::uint32_t mask = PHYSICS_ALL_LAYERS,
                                 std::span<const ShapeId> skip = {}) const;
  // Every collider the placed shape touches, each once, at most `most`, in the order found.
  std::vector<Contact> overlap(const QueryShape& shape, const Transform3D& at, std::size_t most,
                               std::uint32_t mask = PHYSICS_ALL_LAYERS) const;

  int shape_count() const;
  int body_count() const;
  // Bullet box shapes held: boxes of one size share one, taken when a query first meets their
  // body and freed with its last box.
  int box_shape_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv
