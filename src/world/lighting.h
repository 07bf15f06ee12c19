#pragma once
// The arithmetic of the world's environment, without state: the hour of a place's Lighting, the
// sun's path, the hour tables of sky, sun and moon, what a Lighting state turns into (sun, ambient,
// fog, haze, glare, glow, rays and lens settings), the horizon colour of skybox pictures and the
// colour-grading table. `Environment` of world/environment.h applies the results to the renderer.
//
// Every number read from a place is checked: a value that is not a finite number takes its
// default, so NaN or infinity never reaches the grading table, the fog or the renderer.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/math.h"

namespace kiv::lighting {

constexpr float WHITE = 16.0f;
constexpr float SUN = 0.42f;
constexpr float SKY = 0.72f;
constexpr float AMBIENT = 0.68f;
constexpr float THIN = 0.45f;
constexpr Vec3 BLUER{0.92f, 1.0f, 1.1f};
constexpr float VAPOUR = 1.6f;
constexpr float SUN_STEP = 0.5f;  // degrees
constexpr float SSAO_MAX = 2.6f;
constexpr bool LENS = false;
struct Bloom {
  float burn = 5.0f, m = 0.36f, fall = 0.5f, scale = 1.5f;
};
constexpr Bloom BLOOM{};
constexpr int GRADE_STEPS = 48;

// An hour table: rows of [hour, a, b, c].
using HourTable = std::vector<std::array<float, 4>>;
const HourTable& HEAVEN();
const HourTable& SUNSHINE();
const HourTable& MOONSHINE();

// A number from a place: the value when it is a finite number, else the default.
float num(const nlohmann::json& p, const char* key, float fallback);
bool flag(const nlohmann::json& p, const char* key, bool fallback);
// A colour (sRGB) from a "c3" value, else the default.
Vec3 colour(const nlohmann::json& p, const char* key, Vec3 fallback);
Vec3 to_linear(Vec3 srgb);
Vec3 to_srgb(Vec3 linear);

// The hour of a Lighting state in [0, 24).
float clock(const nlohmann::json& p);
// Unit direction toward the sun.
Vec3 sun_at(float hour, float latitude);
Vec3 at_hour(const HourTable& table, float hour);

// Everything one Lighting state sets, computed from its properties and children.
struct Lit {
  float hour = 14;
  Vec3 dir;         // toward the sun
  Vec3 light_from;  // toward the light that shines (the sun by day, the moon by night)
  bool day = true;
  Vec3 tint{1, 1, 1};
  float moon = 0;
  Vec3 sun_colour{0.955f, 0.955f, 0.955f};  // sRGB
  float sun_energy = 0;
  bool shadows = true;
  float shadow_blur = 4.8f;
  float sky_shine = 0;
  Vec3 sky_fill;  // linear
  Vec3 fill;      // the sky's ambient fill, linear
  float diffuse = 0;
  float sun_size = 21, moon_size = 5.5f, stars = 3000, night = 0;
  Vec3 gain{SKY, SKY, SKY};
  bool air = false;           // an Atmosphere exists
  float fog_density = 0;      // before the underwater override
  Vec3 fog_colour{0.6f, 0.72f, 0.8f};  // sRGB; `edge` when there is an Atmosphere
  std::array<float, 4> haze{};
  std::array<float, 4> glare{};
  bool rays = false;
  float rays_power = 0;
  float lens_power = 0, lens_near = 10.05f, lens_soft = 0;
  bool blurred = false, softened = false;
  float glow_threshold = 2.0f, glow_intensity = 0;
  std::array<float, 7> glow_levels{};
  float ao = 1;
  float exposure = 0;
  nlohmann::json fixes = nlohmann::json::array();  // enabled ColorCorrectionEffects, in order
  nlohmann::json sky = nlohmann::json::object();   // the first Sky's properties, or {}
};
// `edge` is the horizon colour in force (sRGB); `phone` leaves the sun rays off.
Lit read(const nlohmann::json& p, const nlohmann::json& parts, Vec3 edge, bool phone, bool no_sun_shadows);

// The 48 slices of the grading table: 48 × 48 texels of three floats each, red by column, green
// by row, one slice per blue step, blue slowest.
std::vector<float> table(float exposure, const nlohmann::json& fixes);
// The key of a grading request: equal keys give equal tables.
std::string grade_key(float exposure, const nlohmann::json& fixes);

// The horizon colour (sRGB) of the side pictures of a skybox; nothing when none yields a pixel.
std::optional<Vec3> horizon(const std::vector<const Image*>& pictures);

}  // namespace kiv::lighting
