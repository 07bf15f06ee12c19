/*
 * Owns the sun, the sky material, the environment record and three effect quads, and drives them
 * from lighting settings. lighting is the hub: it puts parsed values into the local copies light_
 * and env_ and into shader parameters, then has mist, cloudy and grade work out what depends on
 * them. After construction, changes to env_ reach the renderer only through install, and changes
 * to light_ only through light_set. Later grading tables and the sky pictures arrive by
 * coroutines, which check alive_ after a wait because the Env may be gone by then.
 */
#include "world/env.h"

#include <algorithm>
#include <cmath>

#include "assets.h"
#include "phone.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "scene/part_looks.h"
#include "scene/tree_.h"
#include "texture_asset.h"
#include "world/seen.h"

namespace kiv {

using nlohmann::json;
namespace L = lighting;

namespace {

ShaderId load(RenderServer* rs, const char* file, const char* fallback) {
  auto text = ShaderLibrary::read(file);
  if (!text) log::warning(std::string("WORLD shader ") + file + " is missing; a plain stand-in draws");
  ShaderId id = rs->shader_create(text ? *text : std::string(fallback));
  if (std::string err = rs->shader_error(id); !err.empty()) log::warning(std::string("WORLD shader ") + file + ": " + err);
  return id;
}

// The grading table as the renderer's 3D colour-correction texture: 32-bit floats, or on phones
// 8-bit RGBA.
TextureData grade_texture(const std::vector<float>& v, bool phone) {
  if (phone) return Phone::small(v, L::GRADE_STEPS);
  TextureData t;
  t.type = TextureType::k3d;
  t.format = TextureFormat::rgb32f;
  t.width = t.height = t.depth = L::GRADE_STEPS;
  t.srgb = false;
  t.repeat = false;
  t.levels.emplace_back(reinterpret_cast<const std::uint8_t*>(v.data()),
                        reinterpret_cast<const std::uint8_t*>(v.data() + v.size()));
  return t;
}

constexpr char kPlainSky[] = "shader_type sky;\nvoid sky() { COLOR = vec3(0.4, 0.6, 0.9); }\n";
constexpr char kNothing[] = "shader_type spatial;\nrender_mode unshaded;\nvoid fragment() { ALPHA = 0.0; }\n";

}  // namespace

Env::Env(RenderServer* rs, const Node* owner, bool phone)
    : rs_(rs), serial_(rs ? rs->serial() : 0), owner_(owner), phone_(phone) {
  ao_allowed = !phone;
  if (!rs_) return;
  // 1. The shared global parameters.
  Seen::start(rs_);
  // 2. The sun: it lights the scene only; the sky draws its disc from a parameter.
  light_.type = LightType::directional;
  light_.shadows = true;
  light_.shadow_max_distance = 320;
  light_.shadow_bias = 0.06f;
  light_.shadow_normal_bias = 1.6f;
  light_.shadow_blur = 0.8f;
  light_.in_sky = false;
  light_.shadow_splits = 2;
  light_.split_offsets = {0.22f, 0.18f, 0.42f};
  sun = rs_->light_create(rs_->main_world(), light_);
  // 3. The sky.
  sky_shader_ = load(rs_, "world_sky.glsl", kPlainSky);
  sky_mat = rs_->material_create(sky_shader_);
  // 4. The environment.
  if (const Environment* was = rs_->world_environment(rs_->main_world())) env_ = *was;
  env_.background = Background::sky;
  env_.sky = sky_mat;
  env_.sky_radiance_size = 128;
  env_.ambient_source = AmbientSource::sky;
  env_.ambient_sky_contribution = 1;
  env_.reflection_source = ReflectionSource::sky;
  env_.tonemap = ToneMap::reinhard;
  env_.white = L::WHITE;
  env_.adjustments = true;
  env_.fog = true;
  env_.fog_sky_affect = 0;
  env_.ssao_radius = 2.6f;
  env_.ssao_power = 1.1f;
  env_.ssao_detail = 0.2f;
  env_.ssao_light_affect = 0;
  occlusion(1.0f, !phone_);
  // 5. One quad for the three effects, never culled.
  MeshArrays q;
  // Two triangles cover −1 to 1 on both axes, with v running against y: the corner (−1, 1) has uv
  // (0, 0) and (−1, −1) has (0, 1).
  q.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  q.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
  quad_ = rs_->mesh_create(std::move(q));
  // Builds one effect around the shared quad and writes its shader and material into the members
  // passed by reference, which the destructor frees. The quad starts hidden; lighting, focus and
  // cloudy decide when it shows.
  auto effect = [&](const char* file, ShaderId& shader, MaterialId& mat, int priority) {
    shader = load(rs_, file, kNothing);
    mat = rs_->material_create(shader);
    rs_->material_set_render_priority(mat, priority);
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, quad_);
    rs_->instance_set_material(i, mat);
    rs_->instance_set_shadow(i, ShadowMode::off);
    rs_->instance_set_cull_margin(i, 16384);
    rs_->instance_set_visible(i, false);
    return i;
  };
  rays = effect("world_rays.glsl", rays_shader_, rays_mat, 0);
  heap = effect("world_clouds.glsl", heap_shader_, heap_mat, -127);
  lens = effect("world_lens.glsl", lens_shader_, lens_mat, -128);
  // 6. A clear 14:00 day, with its grading table built now.
  lighting(json::object(), json::object());
}

Env::~Env() {
  // The program's last world may go after the renderer did.
  if (!rs_ || !RenderServer::alive(rs_, serial_)) return;
  for (InstanceId i : {rays, heap, lens}) rs_->instance_free(i);
  for (MaterialId m : {rays_mat, heap_mat, lens_mat, sky_mat}) rs_->material_free(m);
  for (ShaderId s : {rays_shader_, heap_shader_, lens_shader_, sky_shader_}) rs_->shader_free(s);
  if (quad_ != MeshId::none) rs_->mesh_free(quad_);
  if (sun != LightId::none) rs_->light_free(sun);
  if (grading_tex_ != TextureId::none) rs_->texture_free(grading_tex_);
}

void Env::install() {
  if (rs_) rs_->world_set_environment(rs_->main_world(), env_);
}

void Env::show(InstanceId quad, bool on) {
  if (rs_ && quad != InstanceId::none) rs_->instance_set_visible(quad, on);
}

// Takes the direction towards the light and turns light_ to shine the opposite way; the caller
// still has to send light_ to the renderer. A zero or non-finite direction keeps the last aim.
void Env::aim(Vec3 dir) {
  const float len = dir.length();
  if (len <= 0 || !std::isfinite(len)) return;
  dir = dir * (1 / len);
  if (aimed_) {
    // Rounding can put the dot product of two unit vectors slightly above 1, where acos gives NaN,
    // hence the clamp. stands is the last direction used, not the last one asked for, so small
    // moves add up until they reach SUN_STEP.
    const float c = std::clamp(dir.dot(stands), -1.0f, 1.0f);
    if (std::acos(c) * 180 / 3.14159265f < L::SUN_STEP) return;
  }
  aimed_ = true;
  stands = dir;
  // Within about 8 degrees of vertical (|y| ≥ 0.99) the usual up vector is nearly parallel to the
  // light's direction, so the x axis takes its place.
  const Vec3 up = std::fabs(dir.y) >= 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  light_.transform = Transform3D::looking_at({0, 0, 0}, dir * -1.0f, up);
}

void Env::lighting(const json& p, const json& parts) {
  if (!rs_) return;
  const L::Lit lit = L::read(p, parts, edge, phone_, sample_mode == "no-sun-shadows");
  // 1.
  occlusion(lit.ao, ao_allowed);
  // 2 to 4. The sun, or the moon by night.
  tint = lit.tint;
  aim(lit.light_from);
  light_.colour = lit.sun_colour;
  light_.energy = lit.sun_energy;
  sun_energy = lit.sun_energy;
  light_.shadows = lit.shadows;
  light_.shadow_blur = lit.shadow_blur;
  rs_->light_set(sun, light_);
  // 5 and 6.
  rs_->global_param_set("sky_shine", lit.sky_shine);
  rs_->global_param_set("sky_fill", lit.sky_fill);
  env_.ambient_source = AmbientSource::sky;
  env_.ambient_sky_contribution = 1;
  // 7. The sky's own parameters.
  rs_->material_set_param(sky_mat, "sun", lit.dir);
  rs_->material_set_param(sky_mat, "sun_size", lit.sun_size);
  rs_->material_set_param(sky_mat, "moon_size", lit.moon_size);
  rs_->material_set_param(sky_mat, "stars", lit.stars);
  rs_->material_set_param(sky_mat, "night", lit.night);
  rs_->material_set_param(sky_mat, "gain", lit.gain);
  rs_->material_set_param(sky_mat, "fill", lit.fill);
  rs_->material_set_param(sky_mat, "diffuse", lit.diffuse);
  // 8 and 9.
  fog_density = lit.fog_density;
  // With air the fog takes the horizon colour last found by pictures; sky_air lets pictures redo
  // the fog when a new horizon arrives.
  fog_colour = lit.air ? edge : lit.fog_colour;
  sky_air = lit.air;
  haze = lit.haze;
  rs_->global_param_set("sky_glare", Float4{lit.glare[0], lit.glare[1], lit.glare[2], lit.glare[3]});
  rs_->global_param_set("sky_sun", lit.dir);
  // 10.
  show(rays, lit.rays);
  rs_->material_set_param(rays_mat, "sun", lit.dir);
  rs_->material_set_param(rays_mat, "power", lit.rays_power);
  // 11.
  mist();
  // The cloud colour is multiplied by tint, which was set above, so the stored settings are
  // applied again.
  if (!cloud.empty()) cloudy(cloud);
  // 12.
  rs_->material_set_param(lens_mat, "power", lit.lens_power);
  rs_->material_set_param(lens_mat, "near", lit.lens_near);
  rs_->material_set_param(lens_mat, "soft", lit.lens_soft);
  blurred = lit.blurred;
  softened = lit.softened;
  show(lens, softened || (blurred && sharp_eyed));
  // 13.
  env_.glow = true;
  env_.glow_hdr_threshold = lit.glow_threshold;
  env_.glow_levels = lit.glow_levels;
  env_.glow_intensity = lit.glow_intensity;
  env_.glow_blend = GlowBlend::additive;
  env_.glow_bloom = 0;
  env_.glow_hdr_scale = L::BLOOM.scale;
  env_.glow_hdr_luminance_cap = 3 * L::BLOOM.burn;
  install();
  // 14.
  grade(lit.exposure, lit.fixes);
  spawn(pictures(lit.sky), owner_);
}

// Needs a renderer; its callers make sure of one. While dived only local values are replaced, so
// fog_colour, haze and fog_density survive and wet(false) brings the old fog back.
void Env::mist() {
  Vec3 e = L::to_linear(fog_colour);
  e = {e.x * tint.x * L::BLUER.x, e.y * tint.y * L::BLUER.y, e.z * tint.z * L::BLUER.z};
  std::array<float, 4> a = haze;
  float k = fog_density;
  if (dived) {
    e = {0.004f, 0.064f, 0.107f};
    a = {e.x, e.y, e.z, 99};
    k = 0.03f;
  }
  rs_->global_param_set("sky_air", Float4{a[0], a[1], a[2], a[3]});
  rs_->global_param_set("sky_edge", Float4{e.x, e.y, e.z, k});
  // Blends from the edge colour to the haze colour as a[3] grows: 0 gives m = 0, 0.05 gives 1 −
  // 1/e ≈ 0.63, and the 99 used while dived gives practically 1. The blend is done on linear
  // colours and converted to sRGB only for env_.fog_colour.
  const float m = 1 - std::exp(-std::max(a[3], 0.0f) / 0.05f);
  const Vec3 c = e + (Vec3{a[0], a[1], a[2]} - e) * m;
  env_.fog_colour = L::to_srgb(c);
  env_.fog_light_energy = 1;
  env_.fog_density = k;
  env_.fog_sky_affect = dived ? 1.0f : 0.0f;
  install();
}

void Env::wet(bool on) {
  if (dived == on || !rs_) return;
  dived = on;
  mist();
}

void Env::cloudy(const json& p) {
  // The conditional makes a copy before the assignment, so lighting may pass cloud itself.
  // Disabled or non-object settings become an empty object, which means no clouds both here and in
  // lighting.
  cloud = p.is_object() && L::flag(p, "Enabled", true) ? p : json::object();
  if (!rs_) return;
  const float cover = L::num(cloud, "Cover", 0.5f), density = L::num(cloud, "Density", 0.7f);
  const bool on = !cloud.empty() && lofty && !phone_ && cover > 0 && density > 0;
  show(heap, on);
  if (!on) return;
  rs_->material_set_param(heap_mat, "grain", PartLooks::of(rs_).grain());
  const Vec3 c = L::to_linear(L::colour(cloud, "Color", {1, 1, 1})) * L::VAPOUR;
  rs_->material_set_param(heap_mat, "ink", Vec3{c.x * tint.x, c.y * tint.y, c.z * tint.z});
  rs_->material_set_param(heap_mat, "cover", std::clamp(cover, 0.0f, 1.0f));
  rs_->material_set_param(heap_mat, "density", std::clamp(density, 0.0f, 1.0f));
}

void Env::focus(bool on) {
  sharp_eyed = on && L::LENS && !phone_;
  show(lens, softened || (blurred && sharp_eyed));
}

void Env::occlusion(float strength, bool allowed) {
  if (!std::isfinite(strength)) strength = 1;
  ao_strength = std::clamp(strength, 0.0f, 1.0f);
  ao_allowed = allowed;
  const bool on = allowed && ao_strength > 0 && sample_mode != "no-ao";
  const float intensity = L::SSAO_MAX * ao_strength;
  // lighting calls this every time, so unchanged values stop here without another install. A
  // strength of 0.5 gives half of SSAO_MAX, 3 is clamped to 1, and NaN counts as 1.
  if (env_.ssao == on && env_.ssao_intensity == intensity) return;
  env_.ssao = on;
  env_.ssao_intensity = intensity;
  install();
}

void Env::shadows(float distance, int splits, float first_split, bool blend) {
  if (!rs_) return;
  light_.shadow_max_distance = distance;
  light_.shadow_splits = splits;
  light_.split_offsets = {first_split, 0.18f, 0.42f};
  light_.blend_splits = blend;
  rs_->light_set(sun, light_);
}

void Env::grade(float exposure, const json& fixes) {
  const std::string key = L::grade_key(exposure, fixes);
  if (key == graded) return;
  graded = key;
  asked = json::array({exposure, fixes});
  // The first table is built on the spot, so that colour correction exists once the constructor is
  // done; clearing asked keeps build_grades from making it again.
  if (grading_tex_ == TextureId::none) {
    asked = json::array();
    grading_tex_ = rs_->texture_create(grade_texture(L::table(exposure, fixes), phone_));
    env_.colour_correction = grading_tex_;
    ++grades_built;
    install();
    return;
  }
  // The running build_grades loop picks up asked itself. It holds one request: if A is being built
  // when B and then C arrive, C overwrites B and only C is built next.
  if (grading) return;
  spawn(build_grades(), owner_);
}

Task<void> Env::build_grades() {
  grading = true;
  std::weak_ptr<char> alive = alive_;
  while (asked.is_array() && asked.size() == 2) {
    const float exposure = asked[0].get<float>();
    json fixes = asked[1];
    // Emptied before the wait, so a request found here afterwards must have come in while the
    // worker was busy.
    asked = json::array();
    // The table and, on phones, its conversion to bytes are made on the worker.
    auto out = std::make_shared<TextureData>();
    // Captures values and not this, so the worker's job does not depend on the Env still being
    // there.
    std::function<void()> run = [out, exposure, fixes, phone = phone_] {
      *out = grade_texture(L::table(exposure, fixes), phone);
    };
    co_await Assets::work(std::move(run), {}, owner_, "grade");
    if (alive.expired()) co_return;
    rs_->texture_update(grading_tex_, std::move(*out));
    ++grades_built;
  }
  grading = false;
}

Task<void> Env::pictures(json s) {
  std::weak_ptr<char> alive = alive_;
  const std::string key = s.contains("SkyboxFt") ? Tree_::number(s["SkyboxFt"]) : std::string();
  if ((!key.empty() && key == sky_now) || Assets::host.empty()) co_return;
  const std::string now = key.empty() ? "standard" : key;
  // sky_now doubles as a ticket: after each wait, a call whose name no longer matches gives up, so
  // a slow older sky cannot overwrite a newer one.
  sky_now = now;
  std::vector<Image> sides;
  int arrived = 0;
  static constexpr const char* kFaces[] = {"Ft", "Bk", "Lf", "Rt", "Up", "Dn"};
  static constexpr const char* kParams[] = {"ft", "bk", "lf", "rt", "up", "dn"};
  for (int f = 0; f < 6; ++f) {
    const std::string prop = std::string("Skybox") + kFaces[f];
    std::string id = s.contains(prop) ? Tree_::number(s[prop]) : std::string();
    if (id.empty()) {
      std::string lower = kFaces[f];
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      id = "rbx/platform/sky/sky512_" + lower + ".tex";
    }
    auto t = co_await Assets::texture(id, false, 400);
    if (alive.expired() || sky_now != now) co_return;
    if (!t || t->id == TextureId::none) continue;
    ++arrived;
    rs_->material_set_param(sky_mat, kParams[f], t->id);
    // kFaces lists the four sides before up and down, so when all of them can be read these are
    // the rows round the horizon. A height of 512 gives row 255, just before the middle.
    if (sides.size() < 4) {
      const auto info = rs_->texture_info(t->id);
      const int h = info ? info->height : 0;
      auto row = rs_->texture_row(t->id, h <= 1 ? 0 : h / 2 - 1);
      if (!row.empty()) sides.push_back(Image{int(row.size() / 4), 1, 4, std::move(row)});
    }
    // The material already points at the new id here, so the previous handle is replaced only
    // after the material has stopped using it.
    held_[kParams[f]] = std::move(t);
  }
  // Five faces are not enough: ready is then 0 and edge keeps its old colour.
  rs_->material_set_param(sky_mat, "ready", arrived == 6 ? 1.0f : 0.0f);
  if (arrived == 6) {
    std::vector<const Image*> ptrs;
    for (const Image& im : sides) ptrs.push_back(&im);
    if (auto h = L::horizon(ptrs)) {
      edge = *h;
      if (sky_air) {
        fog_colour = edge;
        mist();
      }
    }
  }
  // The id key wins when it is present and not empty; otherwise the content key is tried. An empty
  // result switches the body off below, with no stock picture as the six faces have.
  auto body = [&](const char* id_key, const char* content_key) -> std::string {
    if (s.contains(id_key)) {
      std::string id = Tree_::number(s[id_key]);
      if (!id.empty()) return id;
    }
    return s.contains(content_key) ? Tree_::number(s[content_key]) : std::string();
  };
  for (int b = 0; b < 2; ++b) {
    const std::string id = b == 0 ? body("SunTextureId", "SunTextureContent") : body("MoonTextureId", "MoonTextureContent");
    const char* there = b == 0 ? "sun_there" : "moon_there";
    if (id.empty()) {
      rs_->material_set_param(sky_mat, there, 0.0f);
      continue;
    }
    auto t = co_await Assets::texture(id, false, 400);
    if (alive.expired() || sky_now != now) co_return;
    const bool ok = t && t->id != TextureId::none;
    rs_->material_set_param(sky_mat, there, ok ? 1.0f : 0.0f);
    if (ok) {
      rs_->material_set_param(sky_mat, b == 0 ? "sun_pic" : "moon", t->id);
      held_[b == 0 ? "sun_pic" : "moon"] = std::move(t);
    }
  }
}

}  // namespace kiv
