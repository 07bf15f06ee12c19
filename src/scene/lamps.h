#pragma once
// The light budget. Every replicated PointLight, SpotLight and SurfaceLight becomes a `LampLight`
// node hung under its parent's node; one `Lamps` node (a child of the instance tree) keeps them
// within what the quality tier can draw: it shows only the strongest lights as seen from the
// camera, fades them in and out, hands the few shadows the tier allows to the strongest
// shadow-casting lights, and turns large lit faces ("plates") into rows of a small table that
// the shaders read as area lights (global parameters `plates` and `plates_n`).
//
// `light_setup` is the pure conversion of a light instance's properties into what the node
// needs; `Lamps::pass` is the per-frame budget, taking the camera position so that tests drive
// it without a renderer. Bad values from a place (negative or non-finite range, brightness,
// angle or size) are clamped before they reach the weight, and a light at the camera's own
// position does not divide by zero. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/render_types.h"

namespace kiv {

class RenderServer;
class Lamps;

// A face plate: a large lit face drawn through the plate table.
struct Plate {
  Float2 half;  // half extents on the face
  float reach = 0;
  float open = 0;         // cosine of half the Angle
  Transform3D at;         // relative to the light's parent
};

// What one light instance's properties ask for.
struct LightSetup {
  bool spot = false;  // else a point light
  Vec3 colour{1, 1, 1};  // sRGB
  float power = 0;        // `e`
  float range = 0;
  float half = 0;         // spot cone half-angle in degrees
  float cone_edge = 1;    // spot fall-off exponent toward the edge
  bool ball = false;      // a small surface light drawn as a point light
  float specular = 0;     // set for balls
  std::optional<Plate> plate;
  Transform3D local;      // relative to the parent's node
  bool on = true;
  bool shadow = false;
};

class LampLight : public Node3D {
 public:
  explicit LampLight(bool spot);
  ~LampLight() override;

  bool spot() const { return spot_; }

  // Budget attributes.
  bool on = true;
  float e = 0;      // full energy
  float k = 1;      // fade factor from the budget
  bool shadow = false;
  float half = 0;
  bool ball = false;
  std::optional<Plate> plate;
  float w = 0;      // weight of the last pass
  // Specular amount of the last pass: r ÷ 2000 for a ball, else max(r ÷ 200, 0.03), plus 1 under
  // open sky; it scales the light's highlights.
  float specular = 0;
  // The visual layers of the drawn light: the cameras whose masks share a bit use it (the
  // indoor reflections add their capture layer).
  std::uint32_t view_layers = 0xFFFFFFFF;

  // What is drawn.
  Vec3 colour{1, 1, 1};
  float energy = 0;  // current, moving toward e × k
  float range = 5;
  float cone_edge = 1;
  float cone = 45;  // the cone angle drawn
  bool shadows = false;
  bool shown = false;  // the budget shows it
  std::uint32_t layers = 0xFFFFFFFF;
  float distance_fade_begin = 0, distance_fade_length = 0, shadow_fade = 0;
  float far_k = 1;  // the distance fade toward the camera's reach, applied to what is drawn

  // Pushes the light to the renderer (creating it on first use); no-op without one.
  void sync(RenderServer* rs);
  // The renderer's light, none before the first sync.
  LightId light_id() const { return id_; }

 private:
  friend class Lamps;
  bool spot_;
  Lamps* lamps_ = nullptr;
  RenderServer* rs_ = nullptr;
  LightId id_{};
};

class Lamps : public Node3D {
 public:
  static constexpr std::array<int, 10> MOST{8, 12, 24, 36, 56, 90, 140, 200, 260, 320};
  static constexpr std::array<float, 10> FAR{70, 90, 120, 145, 170, 205, 240, 275, 340, 420};
  static constexpr std::array<int, 10> SHADOW_BUDGET{0, 0, 2, 3, 4, 5, 6, 6, 8, 8};
  static constexpr float BEFORE = 6.0f;
  static constexpr float EDGE = 2.1f;
  static constexpr float BIG = 12.0f;
  static constexpr float PLATE = 1.0f;
  static constexpr int PLATES = 8;
  static constexpr std::uint32_t PLAIN = 1u << 19;
  static constexpr float LAMP = 0.74f;  // the brightness factor of replicated lights

  struct Ball {
    float offset = 0, range = 0, bright = 0;
  };

  // The client's quality level (0..9); every budget follows it from its next frame. The settings
  // set it whenever graphics settings are applied.
  static int quality;

  explicit Lamps(RenderServer* rs = nullptr);
  ~Lamps() override;

  // The conversion of a light instance (class "PointLight", "SpotLight" or "SurfaceLight").
  // `parent_size` is the Size of the part holding a SurfaceLight.
  static LightSetup light_setup(std::string_view cls, const nlohmann::json& props, Vec3 parent_size);
  static Ball ball(float reach, float angle, float wide);
  // The weight of a light: e × luminance(colour) × r² ÷ d², d = max(distance, r). Never NaN.
  static float weight(float e, Vec3 colour, float r, float distance);

  // Applies a setup to a light (the light must have the setup's kind).
  void shine(LampLight& l, const LightSetup& s);
  void add(LampLight& l);
  void drop(LampLight& l);
  void set_tier(int t);
  int tier() const { return tier_; }
  void fade(LampLight& l);
  void plate(LampLight& l, const Plate& p);
  void plate_off(LampLight& l);

  // One frame of the budget with the camera at `eye`.
  void pass(Vec3 eye, double dt);
  // Lays out the plate table for the camera at `eye`.
  void lay(Vec3 eye);

  const std::vector<LampLight*>& list() const { return list_; }
  const std::vector<LampLight*>& active() const { return active_; }
  const std::vector<LampLight*>& plates() const { return plates_; }
  int lit_shadows = 0;
  int rows() const { return rows_; }
  // The plate table as 4 × 8 texels of four floats, row by row.
  const std::vector<float>& table() const { return table_; }
  std::size_t uploaded = 0;  // bytes last uploaded

  // The sky openness at a point (1 open sky). The tree gives it the sky-openness volume; while
  // it is empty no light counts as standing under open sky.
  std::function<float(Vec3)> sky_open;
  // Whether a light at `p` stands under open sky: the openness there and 4.5 below both above 0.9.
  bool open_sky(Vec3 p) const;

  void enter_tree() override;
  void process(double dt) override;

 private:
  void dim(LampLight& l, double dt);
  void hide(LampLight& l);
  void end_pass();

  RenderServer* rs_;
  std::vector<LampLight*> list_;
  std::vector<LampLight*> active_;
  std::vector<LampLight*> plates_;
  std::vector<LampLight*> candidates_;
  std::size_t scan_ = 0;
  int tier_ = 7;
  int rows_ = 0;
  std::vector<float> table_;
  std::vector<float> sent_;
  TextureId texture_{};
  std::optional<Vec3> laid_at_;
  double lay_age_ = 0;
  bool relay_ = false;
};

}  // namespace kiv
