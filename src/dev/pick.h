#pragma once
// Picking the thing under a screen point: a ray from the camera is cast again and again through
// the scene (at most RAYS times), each hit's thing tested against its own mesh so that a ray that
// enters a mesh part's collision box but misses its mesh goes on to what lies behind; then the
// things no ray can hit (characters, cars, drawn parts without collision) are tested by their
// boxes. Invisible things count only when asked for. The scene is read through `Scene`, so the
// same walk runs over the game's physics space and over a test's boxes. Main thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/math.h"

namespace kiv {

class Pick {
 public:
  using Id = std::int64_t;
  static constexpr int RAYS = 24;
  static constexpr float REACH = 5000;              // how far a ray goes
  static constexpr float STEP = 0.01f;              // past a hit before the next ray starts
  static constexpr float SAME = 0.001f;             // a hit this close behind the best cannot beat it
  static constexpr std::uint32_t LAYER = 1u << 20;  // the pick body's own collision layer

  // A box: its placement (centre and rotation) and full size.
  struct Box {
    Transform3D at;
    Vec3 size;
  };
  struct Result {
    Id id = 0;
    float d = 0;
    Vec3 at;
  };
  // One ray's first hit: where, and the thing it names (0 for none).
  struct RayHit {
    Vec3 point;
    Id id = 0;
  };

  class Scene {
   public:
    virtual ~Scene() = default;
    // The first front face between two points on the picked layers; none for no hit.
    virtual std::optional<RayHit> cast(Vec3 from, Vec3 to) = 0;
    virtual bool visible(Id id) = 0;
    // The distance to the thing's own mesh: `far` without one to test, −1 when the ray misses it.
    virtual float touches(Id id, Vec3 from, Vec3 direction, float far) = 0;
    // The things tested by their boxes (characters, cars, loose parts), already without the own
    // character while the camera looks from inside it.
    virtual std::vector<std::pair<Id, Box>> boxed() = 0;
  };

  // The thing under the ray from `from` along the unit `direction`; none when nothing is hit.
  static std::optional<Result> pick(Scene& scene, Vec3 from, Vec3 direction, bool unseen = false);
  // The distance at which a ray enters a box (0 when it starts inside), −1 when it misses.
  static float hit(const Box& box, Vec3 from, Vec3 direction);
  // The distance along the ray to the nearest of a mesh's triangles (`corners`, three a
  // triangle, in the mesh's own space, which `place` puts into the world and may stretch), met
  // from either side; −1 when the ray passes by every one, as through a hole.
  static float through(const Transform3D& place, std::span<const Vec3> corners, Vec3 from, Vec3 direction);
};

}  // namespace kiv
