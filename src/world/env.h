#pragma once
// The look of the whole 3D view, owned by the world node: one sun, one environment (sky, ambient
// and reflected light, fog, tone mapping, glow, ambient occlusion, colour grading) and three
// full-screen effect quads (sun rays, clouds, lens). The replicated scene hands the place's
// Lighting and its children to `lighting` whenever they change; until then the view shows a
// clear 14:00 day. The first colour-grading table is built on the spot, every later one on a
// worker, at most one at a time and only the newest request of those made meanwhile.
//
// Main thread only, except the table builds, which read only their own arguments.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/render_types.h"
#include "platform/task.h"
#include "world/lighting.h"

namespace kiv {

class Node;
class RenderServer;
struct TextureAsset;

class Env {
 public:
  // `owner` binds the asynchronous work (grading builds, skybox fetches) to the world node.
  Env(RenderServer* rs, const Node* owner, bool phone);
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  void lighting(const nlohmann::json& p, const nlohmann::json& parts);
  void cloudy(const nlohmann::json& p);
  void focus(bool on);
  void occlusion(float strength, bool allowed);
  void wet(bool on);
  // The sun's shadow reach and splits, as the quality levels choose them.
  void shadows(float distance, int splits, float first_split, bool blend);

  LightId sun{};
  MaterialId sky_mat{};
  InstanceId rays{}, heap{}, lens{};
  MaterialId rays_mat{}, heap_mat{}, lens_mat{};
  Vec3 tint{1, 1, 1};
  float fog_density = 0;
  Vec3 fog_colour{0.6f, 0.72f, 0.8f};  // sRGB
  Vec3 edge{0.716f, 0.789f, 0.835f};   // sRGB
  std::array<float, 4> haze{};
  bool dived = false;
  nlohmann::json cloud = nlohmann::json::object();
  bool lofty = true;
  float ao_strength = 1;
  bool ao_allowed = true;
  std::string sample_mode;
  bool blurred = false, softened = false, sharp_eyed = false;
  bool sky_air = false;
  std::string sky_now;
  std::string graded;
  bool grading = false;
  nlohmann::json asked = nlohmann::json::array();
  Vec3 stands;
  float sun_energy = 0;
  int grades_built = 0;  // tables installed so far

  // The renderer's environment of the main world, as last written.
  const Environment& env() const { return env_; }
  const Light& sun_light() const { return light_; }

 private:
  void aim(Vec3 dir);
  void mist();
  void install();
  void grade(float exposure, const nlohmann::json& fixes);
  Task<void> build_grades();
  Task<void> pictures(nlohmann::json sky);
  void show(InstanceId quad, bool on);

  RenderServer* rs_;
  const Node* owner_;
  bool phone_;
  Environment env_;
  Light light_;
  TextureId grading_tex_{};
  MeshId quad_{};
  ShaderId sky_shader_{}, rays_shader_{}, heap_shader_{}, lens_shader_{};
  bool aimed_ = false;
  // The pictures the sky material shows, by parameter; a face that does not arrive keeps its last.
  std::map<std::string, std::shared_ptr<TextureAsset>> held_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace kiv
