#pragma once
// Indoor reflections. When the camera is under cover (low sky openness), `Mirror` finds the
// middle of the room around it, captures a small panorama of the room from there into one of
// two plates, and cross-fades from the previous plate to the new one; the world's materials read
// the plates through the global shader parameters "room_a", "room_b" and "room_mix" (x: weight
// of "room_b", y: strength of the reflections). It captures again when the camera moves to
// another room or the room's walls or light change.
//
// A plate is an offscreen panorama viewport of 4 × 128 by 128 pixels (four 90° quarters about
// +y) that sees only the layer `ROOM`, which the world's static batches, the anchored parts of
// the replicated scene and, at capture, the sun and the lamps carry. It keeps linear HDR light
// (no tone curve, glow or grading), which the main view treats once with the rest of its
// picture. It renders for `STEPS` frames per capture and is off otherwise.
//
// Made by the world on desktops only. The room logic reads the world through seams (`ray`,
// `open`, `measure`) that default to the world's ray, the sky-openness volume and the world's
// sun, tint and lamps, so that tests drive `step` without a map. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/render_types.h"
#include "platform/signal.h"

namespace kiv {

class Lamps;
class RenderServer;
class World;

class Mirror : public Node3D {
 public:
  static constexpr std::uint32_t ROOM = 1u << 18;
  static constexpr int SIDE = 128;
  static constexpr int STEPS = 14;
  static constexpr std::array<Vec3, 10> WAYS{{{1, 0, 0},
                                              {-1, 0, 0},
                                              {0, 0, 1},
                                              {0, 0, -1},
                                              {0, 1, 0},
                                              {0, -1, 0},
                                              {0.7f, 0.1f, 0.7f},
                                              {-0.7f, 0.1f, 0.7f},
                                              {0.7f, 0.1f, -0.7f},
                                              {-0.7f, 0.1f, -0.7f}}};
  static constexpr float INSIDE = 0.6f;
  static constexpr float AWAY = 60.0f;
  static constexpr float FAR = 80.0f;
  static constexpr float REST = 2.0f;
  // The capture's mesh detail threshold, in pixels (the main view's is about 1).
  static constexpr float DETAIL = 8.0f;

  // `world` may be null (tests); `rs` may be null, and then nothing is drawn.
  Mirror(World* world, RenderServer* rs);
  ~Mirror() override;

  // Registers "room_a" and "room_b" (2D samplers, no texture) and "room_mix" once per server.
  static void start(RenderServer* rs);

  // The lamp budget node of the replicated scene, shared by all instances. Held weakly: after
  // that node is freed (a scene reload) `lamps()` answers null until the next one is set.
  static void set_lamps(Lamps* lamps);
  static Lamps* lamps();

  // Indoor reflections allowed; switching off drops the room and fades nothing in.
  void set_on(bool on);
  bool on() const { return on_; }

  // One frame with the camera at `eye`.
  void step(Vec3 eye, double dt);
  void process(double dt) override;

  // ---- Seams, set to the world's by the constructor ----
  // Distance from a to the first hit on a..b, or −1.
  std::function<float(Vec3, Vec3)> ray;
  // Sky openness at a point, 0 … 1.
  std::function<float(Vec3)> open;
  // The three light measures at a point: the sky tint's red, the sun's energy, and the lamps'
  // energy weighted by nearness.
  std::function<std::array<float, 3>(Vec3)> measure;

  // ---- State ----
  struct Probe {
    Vec3 at;
    bool shown = false;
    float far = 60;  // how far the capture sees
  };
  Probe probe;
  std::array<ViewportId, 2> plates{};
  int now = 0;
  float mix_ = 1;
  float full = 0;
  int left = 0;
  float wait = 0;
  float look = 0;
  std::optional<Vec3> at;
  std::array<float, 10> walls{};
  std::array<float, 3> lit{};
  Vec3 was;
  std::optional<Vec3> stood;
  int taken = 0;
  // Whether the plate was rendering at the last publish (for tests of the rig).
  bool rendering(int plate) const;

  // ---- The room geometry, public for tests ----
  float wall(Vec3 a, Vec3 dir) const;
  float extent(Vec3 p, Vec3 dir) const;
  Vec3 middle(Vec3 p) const;
  bool moved(Vec3 m, Vec3 camera) const;
  bool changed() const;

 private:
  void capture(Vec3 m);
  void drop();
  void publish();
  void make_rig();
  void light_up();

  World* world_;
  RenderServer* rs_;
  std::uint64_t serial_ = 0;
  bool on_ = true;
  bool first_frame_ = true;
  std::array<bool, 2> active_{};
  static inline Lamps* lamps_ = nullptr;
  static inline LifetimeRef lamps_life_;
};

}  // namespace kiv
