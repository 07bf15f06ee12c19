#pragma once
// Particle effects: emitters for replicated ParticleEmitter instances (and Fire and Smoke, which
// are rewritten as emitter properties), one-shot bursts, explosions, water splashes, tyre smoke
// and the place's wind.
//
// An emitter's properties split into a motion record (`Fly`: how particles are born and move)
// and a look record (`EmitterLook`: the ramp of colour, opacity, size and squash over a particle's life,
// the flipbook and the render material). Both are shared between equal emitters by a text key.
// Particles are simulated on the CPU, each frame (or 30 times a second for an emitter that rides
// a still part with still particles), and drawn as one instanced batch of camera-facing quads per
// emitter: colour, size, rotation and sprite-sheet frame per instance, sorted back to front
// unless the emitter adds light. Counts that come from a place are checked before they become
// integers and capped (4000 per emitter, 400 per burst). Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/render_types.h"
#include "scene/fx_values.h"

namespace kiv {

class RenderServer;
struct TextureAsset;

// How particles are born and move.
struct Fly {
  Float2 life{5, 10};
  Float2 speed{5, 5};
  Float2 spread{0, 0};  // radians
  Float2 turn{0, 0};    // radians
  Float2 spin{0, 0};    // radians per second
  Vec3 pull;
  Float2 drag{0, 0};  // per-particle drag drawn from this range
  float inherit = 0;
  float blown = 0;
  Basis face;  // the emission frame: particles leave along its +y
  Vec3 box;    // half extents of the emission volume in the emission frame
  int shape = 0;  // Box, Sphere, Cylinder, Disc
  bool skin = false;
  float part = 1;
  int inout = 0;  // Outward, Inward, InAndOut
  float radius = 0;  // simple emitters: a sphere of this radius
};

// The ramp over a particle's life, sampled at t = x ÷ (width − 1): row 0 linear colour × glow
// with alpha 1 − transparency, row 1 (size, size envelope, squash, transparency envelope).
struct Course {
  int width = 2;
  std::vector<Float4> rows[2];
  Float4 at(int row, float t) const;
};

struct EmitterLook {
  Course course;
  float crowd = 1;
  float emission = 0, influence = 0, lift = 0;
  int stand = 0, side = 1, film = 0;
  Float2 pace{1, 1};
  bool any = false;
  std::string pic;      // the picture's link; empty for the soft disc
  bool additive = false;  // blended by adding light
  bool lit = false, dense = false;
  float shown = 1;
  bool asked = false;      // the picture was asked for
  TextureId texture{};     // the picture, once loaded
  std::shared_ptr<TextureAsset> held;  // keeps the picture while the look lives
  MaterialId material{};
};

class Emitter : public Node3D {
 public:
  struct Particle {
    Vec3 pos, vel;
    float age = 0, life = 1, rot = 0, spin = 0, drag = 0;
    float seed_size = 0, seed_clear = 0, frame_rate = 1, frame0 = 0;
  };

  explicit Emitter(std::string name = "Emitter");
  ~Emitter() override;

  // Attributes.
  float life = 5;  // the longest lifetime, at least 0.05 s
  float rate = 0;  // the rate its capacity was sized for
  Vec3 size;       // the size of the part it sits on
  int n = 0;       // the particle count its look was made for

  int capacity = 1;
  float lifetime = 5;  // how long the emitter keeps particles
  float flow = 20;     // particles per second now
  float share = 1;     // share of the capacity in use
  bool emitting = false;
  bool locked = false;
  float time_scale = 1;
  float every = 0;  // seconds between updates; 0 every frame
  float reach = 60;
  bool one_shot = false;
  float release = 1;  // share of a one-shot's particles released at once
  bool finished() const { return one_shot && !emitting && particles.empty(); }

  std::shared_ptr<const Fly> fly;
  std::shared_ptr<EmitterLook> look;
  std::vector<Particle> particles;
  std::vector<Emitter*> bursts;  // one-shot emitters of a ParticleEmitter, oldest first

  // Restarts: drops live particles; a one-shot emitter releases its particles again.
  void restart();
  // Releases particles of a one-shot now.
  void fire();
  // Advances the simulation by dt seconds (already scaled by nothing: the time scale applies).
  void step(double dt);
  // Fills the render batch for the camera at `eye`.
  void upload(RenderServer* rs, Vec3 eye);
  // The instance buffer last built (20 floats a particle).
  const std::vector<float>& buffer() const { return buffer_; }

  RenderServer* rs = nullptr;
  void process(double dt) override;
  void exit_tree() override;

 private:
  void spawn(int count);
  std::vector<float> buffer_;
  double since_ = 0;
  double owed_ = 0;
  int left_ = 0;  // one-shot particles still to release
  Vec3 last_origin_;
  bool has_last_ = false;
  Vec3 velocity_;
  InstanceId instance_{};
  BatchId batch_{};
  RenderServer* made_in_ = nullptr;
  std::vector<std::uint32_t> order_;
};

class Effects {
 public:
  static constexpr int MOST = 4000;
  static constexpr int BURST_MOST = 400;

  // A new emitter from ParticleEmitter properties; `size` is the parent part's Size.
  static std::unique_ptr<Emitter> roblox(const nlohmann::json& p, Vec3 size = {});
  // ParticleEmitter properties for a Fire or Smoke instance.
  static nlohmann::json classic(std::string_view cls, const nlohmann::json& p);
  // Applies one changed property; false when the emitter must be rebuilt.
  static bool changed(Emitter& g, const nlohmann::json& p, std::string_view key);
  static bool flows(const nlohmann::json& p);
  // The property groups: keys whose change replaces the motion or the look record.
  static bool motion_key(std::string_view key);
  static bool look_key(std::string_view key);
  // Capacity for a rate: sets capacity, lifetime and rate.
  static void room(Emitter& g, float rate);
  static void dress(Emitter& g, const nlohmann::json& p, int n);
  static std::shared_ptr<const Fly> fly_of(const nlohmann::json& p, Vec3 size);
  static Course course(const nlohmann::json& p);
  static float crowd(const nlohmann::json& p, int n);
  static float reach_of(const nlohmann::json& p, Vec3 size);
  static void wind(Vec3 v);
  static Vec3 wind();

  // Simple emitters and what is made of them.
  static std::unique_ptr<Emitter> emitter(int n, float life, float size, Float4 colour, bool additive);
  static std::unique_ptr<Emitter> smoke();
  // Both are added under `parent` and free themselves when done.
  static Node3D* explosion(Vec3 at, Node3D& parent, float radius, float pace = 1, RenderServer* rs = nullptr);
  static Emitter* splash(Vec3 at, Node3D& parent, float power, RenderServer* rs = nullptr);

  // The random source of particle births; tests seed it.
  static std::mt19937& random();
  // Picture loads for textured emitters, beams and trails: the store name of a link → its
  // texture, reported later on the main thread (or never, when it does not load); the work ends
  // quietly once `bound` (when given) is freed. The content layer's textures by default; tests
  // replace it.
  using Done = std::function<void(std::shared_ptr<TextureAsset>)>;
  static std::function<void(const std::string& link, const Node* bound, Done done)> pictures;
  // Drops the render resources made for a render server (before it goes).
  static void forget(RenderServer* rs);
};

}  // namespace kiv
