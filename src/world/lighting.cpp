/*
 * Turns a Lighting state and its child effects into the plain numbers of `Lit`, and bakes the
 * colour grading into a lookup table. `read` settles the hour first, then the sun's direction and
 * the values of the hour tables, because nearly all later steps scale by them. Its `exposure` and
 * `fixes` have the form that `table` and `grade_key` take. Colours are mixed mostly in linear
 * light, with `to_linear` and `to_srgb` at the borders. The only lasting data are constant tables,
 * built on first use.
 */
#include "world/lighting.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kiv::lighting {

using nlohmann::json;

namespace {

constexpr float kPi = 3.14159265358979f;

float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// The straight branch also takes negative input, so `pow` is not given a negative base.
float lin(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float srgb(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; }

// Returns a reference into `parts`, or to a lasting empty array when the class is missing or not a
// list, so callers can loop over it or keep pointers to its elements while `parts` lives.
const json& child(const json& parts, const char* cls) {
  static const json kNone = json::array();
  if (!parts.is_object()) return kNone;
  auto it = parts.find(cls);
  return it != parts.end() && it->is_array() ? *it : kNone;
}

bool enabled(const json& e) { return flag(e, "Enabled", true); }

}  // namespace

// Rows must rise by hour, as `at_hour` looks for the first later row. The rows for 0 and 24 are
// equal, so midnight shows no jump.
const HourTable& HEAVEN() {
  static const HourTable t = {
      {0, 0.008f, 0.008f, 0.01f},   {4, 0.035f, 0.04f, 0.063f},   {5, 0.088f, 0.061f, 0.072f},
      {5.5f, 0.128f, 0.078f, 0.071f}, {5.8f, 0.095f, 0.053f, 0.068f}, {6, 0.076f, 0.04f, 0.07f},
      {6.2f, 0.303f, 0.244f, 0.266f}, {6.5f, 1, 1, 1},             {17.5f, 1, 1, 1},
      {17.8f, 0.385f, 0.3f, 0.222f}, {18, 0.148f, 0.076f, 0.038f}, {18.2f, 0.092f, 0.049f, 0.054f},
      {18.5f, 0.067f, 0.036f, 0.07f}, {20, 0.068f, 0.037f, 0.071f}, {22.5f, 0.014f, 0.019f, 0.025f},
      {24, 0.008f, 0.008f, 0.01f}};
  return t;
}

// Zero at both ends, and hours outside the table take the end rows. `read` calls it day while the
// first column is above zero, which is between 5.8 and 18.2.
const HourTable& SUNSHINE() {
  static const HourTable t = {{5.8f, 0, 0, 0},       {6, 0.11f, 0.1f, 0.09f}, {6.2f, 0.43f, 0.42f, 0.19f},
                              {6.5f, 1, 1, 1},       {17.5f, 1, 1, 1},        {17.8f, 0.22f, 0.19f, 0.17f},
                              {18, 0.18f, 0.15f, 0.13f}, {18.2f, 0, 0, 0}};
  return t;
}

// Both end rows are 1, so the moon stays full from 22.5 through midnight to 4.
const HourTable& MOONSHINE() {
  static const HourTable t = {{4, 1, 1, 1}, {5, 0, 0, 0}, {19, 0, 0, 0}, {20, 0.2f, 0.2f, 0.2f}, {22.5f, 1, 1, 1}};
  return t;
}

float num(const json& p, const char* key, float fallback) {
  if (!p.is_object()) return fallback;
  auto it = p.find(key);
  if (it == p.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  // The size is checked as a double, before narrowing, since a larger value may not fit a float.
  if (!std::isfinite(v) || std::fabs(v) > 3.0e38) return fallback;
  return float(v);
}

bool flag(const json& p, const char* key, bool fallback) {
  if (!p.is_object()) return fallback;
  auto it = p.find(key);
  return it != p.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Vec3 colour(const json& p, const char* key, Vec3 fallback) {
  if (!p.is_object()) return fallback;
  auto it = p.find(key);
  // The form is a list of "c3" and three numbers. One bad component rejects the whole colour, and
  // components may lie outside 0 to 1.
  if (it == p.end() || !it->is_array() || it->size() != 4 || !(*it)[0].is_string() || (*it)[0] != "c3")
    return fallback;
  float c[3];
  for (int k = 0; k < 3; ++k) {
    const json& v = (*it)[std::size_t(k) + 1];
    if (!v.is_number() || !std::isfinite(v.get<double>())) return fallback;
    c[k] = float(std::clamp(v.get<double>(), -16.0, 16.0));
  }
  return {c[0], c[1], c[2]};
}

Vec3 to_linear(Vec3 c) { return {lin(c.x), lin(c.y), lin(c.z)}; }
Vec3 to_srgb(Vec3 c) { return {srgb(std::max(c.x, 0.0f)), srgb(std::max(c.y, 0.0f)), srgb(std::max(c.z, 0.0f))}; }

// A numeric ClockTime wins over TimeOfDay, and 14 stands in when neither can be read. The text
// needs exactly three parts: "06:30:00" gives 6.5.
float clock(const json& p) {
  float h = 14;
  const float none = -1e30f;
  const float ct = num(p, "ClockTime", none);
  if (ct != none) {
    h = ct;
  } else if (p.is_object() && p.contains("TimeOfDay") && p["TimeOfDay"].is_string()) {
    const std::string t = p["TimeOfDay"].get<std::string>();
    std::vector<std::string> bits(1);
    for (char c : t) {
      if (c == ':')
        bits.emplace_back();
      else
        bits.back() += c;
    }
    if (bits.size() == 3) {
      double v[3];
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        char* end = nullptr;
        v[k] = std::strtod(bits[std::size_t(k)].c_str(), &end);
        // The whole part must be a number, so "7a" or an empty part drops the text.
        ok = !bits[std::size_t(k)].empty() && end && *end == '\0' && std::isfinite(v[k]);
      }
      if (ok) h = float(v[0] + v[1] / 60 + v[2] / 3600);
    }
  }
  if (!std::isfinite(h)) h = 14;
  // Wraps any hour into the day: 25 becomes 1 and -1.5 becomes 22.5. A tiny negative hour can
  // round up to 24 when 24 is added, hence the last check.
  h = std::fmod(h, 24.0f);
  if (h < 0) h += 24;
  if (h >= 24) h = 0;
  return h;
}

// The sun turns 15 degrees an hour: it is on the +x side at 6, highest at 12 and on the -x side at
// 18. Latitude less 23.5 tilts the path towards z.
Vec3 sun_at(float hour, float latitude) {
  const float hh = (hour - 12) * 15 * kPi / 180, f = (latitude - 23.5f) * kPi / 180;
  return {-std::sin(hh) * std::cos(f), std::cos(hh) * std::cos(f), std::sin(f)};
}

Vec3 at_hour(const HourTable& t, float hour) {
  if (t.empty()) return {};
  if (hour < t.front()[0]) return {t.front()[1], t.front()[2], t.front()[3]};
  for (std::size_t i = 1; i < t.size(); ++i) {
    // The first row strictly later than the hour ends the interval, so the divisor is above zero.
    // For the moon at 19.5, halfway between 0 and 0.2 gives 0.1.
    if (t[i][0] > hour) {
      const auto& a = t[i - 1];
      const auto& b = t[i];
      const float k = (hour - a[0]) / (b[0] - a[0]);
      return {a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k, a[3] + (b[3] - a[3]) * k};
    }
  }
  return {t.back()[1], t.back()[2], t.back()[3]};
}

Lit read(const json& p, const json& parts, Vec3 edge, bool phone, bool no_sun_shadows) {
  Lit L;
  // 1.
  L.ao = num(p, "AmbientOcclusionIntensity", 1.0f);
  // 2.
  L.hour = clock(p);
  L.dir = sun_at(L.hour, num(p, "GeographicLatitude", 0.0f));
  const Vec3 day = at_hour(SUNSHINE(), L.hour);
  L.moon = at_hour(MOONSHINE(), L.hour).x;
  L.tint = at_hour(HEAVEN(), L.hour);
  L.day = day.x > 0;
  // 3.
  L.light_from = L.day ? L.dir : Vec3{-L.dir.x, -L.dir.y, L.dir.z};
  // Day begins at 5.8, before the sun's height passes zero at 6, so the light is held slightly
  // above the horizon. The result may then not be exactly unit length.
  L.light_from.y = std::max(L.light_from.y, 0.02f);
  // 4.
  const float brightness = num(p, "Brightness", 2.0f);
  if (L.day) {
    const Vec3 top = to_linear(colour(p, "ColorShift_Top", {0, 0, 0}));
    const float mt = (top.x + top.y + top.z) / 3;
    // Dividing by the red column leaves only the hue here, as the energy carries the strength. At
    // 6.2 the ratios are 1, 0.98 and 0.44. A grey ColorShift_Top changes nothing, because only its
    // distance from its own mean counts.
    const float d = std::max(day.x, 0.001f);
    const Vec3 c{0.9f * std::min(day.x / d, 1.0f) * (1 + 0.35f * (top.x - mt)),
                 0.9f * day.y / d * (1 + 0.35f * (top.y - mt)), 0.9f * day.z / d * (1 + 0.35f * (top.z - mt))};
    L.sun_colour = to_srgb(c);
    L.sun_energy = brightness * SUN * day.x;
  } else {
    L.sun_colour = {0.955f, 0.955f, 0.955f};
    // Moonlight is the same sum cut to 0.18: Brightness 2 under a full moon gives about 0.15.
    L.sun_energy = brightness * SUN * L.moon * 0.18f;
  }
  L.shadows = flag(p, "GlobalShadows", true) && !no_sun_shadows;
  L.shadow_blur = 0.8f + 8 * num(p, "ShadowSoftness", 0.5f);
  // 5.
  L.sky_shine = num(p, "EnvironmentSpecularScale", 0.0f) / 0.65f;
  // 6.
  const float df = num(p, "EnvironmentDiffuseScale", 0.0f);
  const Vec3 a = colour(p, "Ambient", {0.5f, 0.5f, 0.5f});
  const Vec3 o = colour(p, "OutdoorAmbient", {0.5f, 0.5f, 0.5f});
  // The lift follows the sky's red tint but keeps a fifth of its strength in the dark.
  const float lift = 0.036f * df * (0.2f + 0.8f * std::pow(std::max(L.tint.x, 0.0f), 0.4f));
  L.sky_fill = to_linear(a) * AMBIENT + Vec3{lift, lift, lift};
  L.fill = to_linear({std::max(a.x, o.x), std::max(a.y, o.y), std::max(a.z, o.z)}) * AMBIENT;
  L.diffuse = df;
  // 7.
  const json& skies = child(parts, "Sky");
  L.sky = skies.empty() || !skies[0].is_object() ? json::object() : skies[0];
  const bool bodies = flag(L.sky, "CelestialBodiesShown", true);
  L.sun_size = bodies ? num(L.sky, "SunAngularSize", 21.0f) : 0;
  L.stars = bodies ? std::clamp(num(L.sky, "StarCount", 3000.0f), 0.0f, 1.0e6f) : 0;
  L.moon_size = bodies ? num(L.sky, "MoonAngularSize", 11.0f) * 0.5f : 0;
  L.gain = L.tint * SKY;
  // Fades over twilight: full night with the sun's height at -0.1, half at -0.02, none from 0.06.
  L.night = 1 - smoothstep(-0.1f, 0.06f, L.dir.y);
  // 8.
  const json& airs = child(parts, "Atmosphere");
  const json air = airs.empty() || !airs[0].is_object() ? json::object() : airs[0];
  L.air = !airs.empty();
  if (L.air) {
    const float density = num(air, "Density", 0.395f);
    // The cube makes thin air fade quickly: the default 0.395 gives about 0.0012.
    L.fog_density = std::max(0.0f, 0.042f * THIN * density * density * density);
    L.fog_colour = edge;
  }
  // 9.
  const float hz = std::clamp(num(air, "Haze", 0.0f), -100.0f, 100.0f);
  const float gl = std::clamp(num(air, "Glare", 0.0f), 0.0f, 10.0f) * day.x;
  const Vec3 dk = to_linear(colour(air, "Decay", {0, 0, 0}));
  const Vec3 cc = to_linear(colour(air, "Color", {0.78f, 0.78f, 0.78f}));
  L.haze = {0.33f * cc.x, 0.435f * cc.y, 0.575f * cc.z,
            std::exp(std::min(hz * (1.22f + 0.1f * hz) - 4.85f, 80.0f)) * std::clamp(4 * hz, 0.0f, 1.0f)};
  // Before this, the fourth haze number has its exponent capped at 80, because an infinite result
  // times a zero ramp would be NaN. The ramp is zero for Haze at or below 0 and full from 0.25.
  // Glare carries the day factor, so it vanishes at night.
  L.glare = {std::min(dk.x * gl, 0.5f), std::min(dk.y * gl, 0.5f), std::min(dk.z * gl, 0.5f), 0.8f * gl};
  // 10.
  const json& rays = child(parts, "SunRaysEffect");
  const json ray = rays.empty() ? json::object() : rays[0];
  // `day` alone is not enough, since it already holds at 5.9 while the sun is below the horizon.
  L.rays = !rays.empty() && enabled(ray) && L.day && L.dir.y > 0 && !phone;
  L.rays_power = num(ray, "Intensity", 0.25f) / 0.125f * day.x;
  // 12.
  const json* dof = nullptr;
  // The last enabled effect wins, whereas the blur below takes the largest size and colour
  // corrections are all kept.
  for (const json& e : child(parts, "DepthOfFieldEffect"))
    if (enabled(e)) dof = &e;
  if (dof) {
    const float far = num(*dof, "FarIntensity", 0.75f);
    L.lens_power = std::clamp(far, 0.0f, 1.0f);
    L.lens_near = num(*dof, "FocusDistance", 0.05f) + num(*dof, "InFocusRadius", 10.0f);
    L.blurred = far > 0;
  }
  for (const json& e : child(parts, "BlurEffect"))
    if (enabled(e)) L.lens_soft = std::max(L.lens_soft, num(e, "Size", 24.0f));
  L.softened = L.lens_soft > 0.1f;
  // 13.
  const json* bloom = nullptr;
  for (const json& e : child(parts, "BloomEffect"))
    if (enabled(e)) bloom = &e;
  const json none = json::object();
  const json& b = bloom ? *bloom : none;
  L.glow_threshold = bloom ? num(b, "Threshold", 0.95f) : 2.0f;
  // Size 24 gives a reach of 2.58, so the levels are 1, 0.5, about 0.15 and then zeros.
  const float w = std::log2(std::clamp(num(b, "Size", 24.0f), 4.0f, 56.0f)) - 2;
  float sum = 0;
  for (int k = 0; k < 7; ++k) {
    L.glow_levels[std::size_t(k)] = std::clamp(w - float(k), 0.0f, 1.0f) * std::pow(BLOOM.fall, float(k));
    sum += L.glow_levels[std::size_t(k)];
  }
  const float scale = bloom ? std::clamp(3 - L.glow_threshold, 0.3f, 2.0f) / 1.7f : 1.0f;
  // Dividing by the sum keeps a wide glow from growing brighter. The floor of 1 covers Size 4,
  // where all levels are zero.
  L.glow_intensity = num(b, "Intensity", 0.7f) * BLOOM.m * scale / std::max(sum, 1.0f);
  // 14.
  L.exposure = std::clamp(num(p, "ExposureCompensation", 0.0f), -10.0f, 10.0f);
  for (const json& e : child(parts, "ColorCorrectionEffect")) {
    if (!enabled(e)) continue;
    const Vec3 t = colour(e, "TintColor", {1, 1, 1});
    // The tint is stored as three bare numbers, without the "c3" mark, which is the form `table`
    // looks for.
    L.fixes.push_back({{"TintColor", {t.x, t.y, t.z}},
                       {"Saturation", std::clamp(num(e, "Saturation", 0.0f), -10.0f, 10.0f)},
                       {"Contrast", std::clamp(num(e, "Contrast", 0.0f), -10.0f, 10.0f)},
                       {"Brightness", std::clamp(num(e, "Brightness", 0.0f), -10.0f, 10.0f)}});
  }
  return L;
}

std::vector<float> table(float exposure, const json& fixes) {
  constexpr int N = GRADE_STEPS;
  if (!std::isfinite(exposure)) exposure = 0;
  // All three channels share one tone curve, so it is worked out 48 times here instead of once per
  // texel.
  float curve[N];
  const double W = WHITE;
  for (int k = 0; k < N; ++k) {
    // Samples sit at the middle of each step, except the first, which is exactly 0.
    const double v = k == 0 ? 0.0 : (k + 0.5) / N;
    const double y = v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    const double b = W * W * (1 - y);
    // Solves y = x(1 + x/W²)/(1 + x) for x, undoing a Reinhard curve with its white at W: y = 1
    // would give 16. Exposure then scales in stops, before the filmic curve and the return to
    // sRGB.
    double x = (std::sqrt(b * b + 4 * W * W * y) - b) / 2;
    x *= std::exp2(double(exposure));
    const double t = std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    curve[k] = float(t > 0.0031308 ? 1.055 * std::pow(t, 1 / 2.4) - 0.055 : 12.92 * t);
  }
  struct Fix {
    float tr = 1, tg = 1, tb = 1, sat = 0, con = 0, bri = 0;
  };
  std::vector<Fix> fx;
  if (fixes.is_array())
    for (const json& f : fixes) {
      Fix x;
      if (f.contains("TintColor") && f["TintColor"].is_array() && f["TintColor"].size() == 3) {
        x.tr = f["TintColor"][0].get<float>();
        x.tg = f["TintColor"][1].get<float>();
        x.tb = f["TintColor"][2].get<float>();
      }
      x.sat = num(f, "Saturation", 0);
      x.con = num(f, "Contrast", 0);
      x.bri = num(f, "Brightness", 0);
      fx.push_back(x);
    }
  std::vector<float> out(std::size_t(N) * N * N * 3);
  std::size_t i = 0;
  for (int bl = 0; bl < N; ++bl)
    for (int g = 0; g < N; ++g)
      for (int r = 0; r < N; ++r) {
        float c[3] = {curve[r], curve[g], curve[bl]};
        // The fixes run in list order, each on the clamped result of the one before, so swapping
        // two can change the table.
        for (const Fix& f : fx) {
          // Taken before the channel loop, which overwrites `c`. Saturation -1 leaves just this
          // grey.
          const float l = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
          const float tint[3] = {f.tr, f.tg, f.tb};
          for (int k = 0; k < 3; ++k) {
            float v = l + (c[k] - l) * (1 + f.sat);
            // Contrast turns about 0.5 before brightness is added: 0.7 with Contrast 0.5 and
            // Brightness 0.1 gives 0.9, and the tint multiplies last.
            v = (v - 0.5f) * (1 + f.con) + 0.5f + f.bri;
            c[k] = std::clamp(v * tint[k], 0.0f, 1.0f);
          }
        }
        for (float v : c) out[i++] = std::isfinite(v) ? v : 0.0f;
      }
  return out;
}

// The order of the fixes is part of the key, as it is of the result.
std::string grade_key(float exposure, const json& fixes) {
  json k = json::array({exposure});
  k.push_back(fixes);
  return k.dump();
}

std::optional<Vec3> horizon(const std::vector<const Image*>& pictures) {
  Vec3 sum;
  int n = 0;
  for (const Image* im : pictures) {
    if (!im || im->width <= 0 || im->height <= 0 || im->channels < 3) continue;
    // The row just above the middle: 255 of 512. A picture one pixel high would give -1, so it
    // uses row 0.
    const int row = im->height == 1 ? 0 : im->height / 2 - 1;
    // A width of 1024 steps by 16 for 64 samples, while narrow pictures use every pixel.
    const int step = std::max(im->width / 64, 1);
    for (int x = 0; x < im->width; x += step) {
      const std::uint8_t* px = &im->pixels[(std::size_t(row) * im->width + x) * im->channels];
      sum += to_linear({px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f});
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  // The mean is taken in linear light and scaled by `SKY`, the same factor that `read` puts into
  // `gain`.
  return to_srgb(sum * (SKY / float(n)));
}

}  // namespace kiv::lighting
