/*
 * Makes and caches the shaders, materials, meshes and grain texture that parts draw with, one set
 * of caches for each render server. A request builds a key, looks it up, and on a miss takes a
 * shader from `shader`, creates the material, sets its parameters and stores it. Library materials
 * also pass through `tune`, which starts a fetch that fills in their pictures later, so they can
 * be drawn before the pictures arrive. Cached materials are shared by their callers, so `shared`
 * and `copy` exist for those that need to change one.
 */
#include "scene/part_looks.h"

#include <cmath>
#include <memory>
#include <unordered_map>

#include "assets.h"
#include "phone.h"
#include "platform/log.h"
#include "platform/made_early.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "scene/part_forms.h"
#include "texture_asset.h"

namespace kiv {

std::unordered_map<RenderServer*, std::unique_ptr<PartLooks>>& PartLooks::looks_all() {
  static std::unordered_map<RenderServer*, std::unique_ptr<PartLooks>> all;
  return all;
}

namespace {

constexpr char kFallback[] = "shader_type spatial;\nvoid fragment() { ALBEDO = COLOR.rgb; }\n";


std::string sides(bool both) { return both ? "1" : "0"; }

// Library tuning by picture file name.
struct Tuning {
  float tile = 10.0f, gain = 1.0f, bump = 1.0f;
};

// Takes the picture file name, not the material name, so "Brick" must arrive as "old_Brick" to get
// tile 8, gain 0.93 and bump 1.4. A name missing from a table keeps that field's default.
Tuning tuning(const std::string& f) {
  Tuning t;
  static const std::map<std::string, float, std::less<>> kTile = {
      {"old_Brick", 8.0f},        {"old_WoodPlanks", 8.0f},   {"old_Wood", 5.0f},
      {"old_DiamondPlate", 5.0f}, {"old_Concrete", 6.67f},    {"old_Fabric", 6.67f},
      {"old_Grass", 10.24f},      {"old_Cobblestone", 15.0f}, {"old_CorrodedMetal", 15.0f}};
  static const std::map<std::string, float, std::less<>> kGain = {
      {"Asphalt", 0.22f},     {"old_Brick", 0.93f}, {"old_Grass", 1.15f}, {"old_Fabric", 1.15f},
      {"old_Granite", 1.05f}, {"old_Metal", 0.86f}, {"old_Marble", 0.95f}};
  static const std::map<std::string, float, std::less<>> kBump = {{"old_Brick", 1.4f},
                                                                  {"old_Slate", 1.7f},
                                                                  {"old_Cobblestone", 1.4f},
                                                                  {"old_Ice", 1.3f},
                                                                  {"old_Sand", 1.2f}};
  if (auto it = kTile.find(f); it != kTile.end()) t.tile = it->second;
  if (auto it = kGain.find(f); it != kGain.end()) t.gain = it->second;
  if (auto it = kBump.find(f); it != kBump.end()) t.bump = it->second;
  return t;
}

// Tells which material names have their pictures under an "old_" file name. The match is exact and
// case-sensitive.
bool old_set(std::string_view name) {
  static constexpr std::string_view kOld[] = {
      "Brick",  "Cobblestone", "Concrete", "CorrodedMetal", "DiamondPlate", "Fabric",
      "Foil",   "Granite",     "Grass",    "Ice",           "Marble",       "Metal",
      "Pebble", "Sand",        "Slate",    "Wood",          "WoodPlanks"};
  for (auto n : kOld)
    if (n == name) return true;
  return false;
}

// Fetches a library material's colour picture and then its normal picture, setting each that
// arrives while the looks and the material still exist.
Task<void> skin(std::weak_ptr<char> alive, PartLooks* looks, RenderServer* rs, MaterialId m, std::string file,
                std::map<MaterialId, std::vector<std::shared_ptr<TextureAsset>>>* held) {
  for (const char* suffix : {"_c", "_n"}) {
    if (!PartLooks::pictures) co_return;
    auto t = co_await PartLooks::pictures(file + suffix, 20.0);
    // Looks and material can both go during the wait, so this check must follow every fetch.
    // `alive` is tested first because once the looks are gone the server pointer may no longer be
    // valid either.
    if (alive.expired() || rs->material_shader(m) == ShaderId::none) co_return;
    // A missing colour picture does not stop the normal picture from being tried.
    if (!t || t->id == TextureId::none) continue;
    rs->material_set_param(m, suffix[1] == 'c' ? "ctex" : "ntex", t->id);
    (*held)[m].push_back(std::move(t));
  }
  (void)looks;
}

// Runs from 0 to 1 with zero slope and zero curvature at both ends, so neighbouring noise cells
// join without visible creases. The midpoint stays at 0.5.
float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Value noise on a lattice that wraps every `period` cells, so the picture tiles seamlessly.
// A texel's corners lie in [0, period]: the wrap divides only outside that.
int wrap_cell(int c, int period) {
  if (c >= 0 && c < period) return c;
  if (c == period) return 0;
  return ((c % period) + period) % period;
}

// A repeatable pseudo-random value from 0 to 1 for a lattice point. Coordinates are wrapped before
// hashing, so the points at 0 and at `period` get the same value; the unsigned arithmetic
// overflows on purpose and wraps.
float lattice(int x, int y, int period, unsigned seed) {
  x = wrap_cell(x, period);
  y = wrap_cell(y, period);
  unsigned h =
      static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// Blends the four corner values of the cell, first along x and then along y, with faded weights.
// The result stays within 0 to 1 like the corners.
float noise(float x, float y, int period, unsigned seed) {
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  float fx = fade(x - static_cast<float>(ix)), fy = fade(y - static_cast<float>(iy));
  float a = lattice(ix, iy, period, seed), b = lattice(ix + 1, iy, period, seed);
  float c = lattice(ix, iy + 1, period, seed), d = lattice(ix + 1, iy + 1, period, seed);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

}  // namespace

std::function<Task<std::shared_ptr<TextureAsset>>(std::string, double)> PartLooks::pictures =
    [](std::string name, double d) { return Assets::material(std::move(name), d); };

// Gives a library material the tuning of a material or cloth name, then its pictures. Until
// those arrive the shader's defaults show.
void PartLooks::tune(MaterialId m, const std::string& name) {
  std::string file;
  // A cloth string has the form "~file:tile", optionally ending in ":o". For "~x:5:o" the file is
  // "x" and the tile 5, as strtof stops at the second colon.
  if (name.starts_with("~")) {
    std::size_t colon = name.find(':');
    float tile = 10.0f;
    if (colon != std::string::npos) {
      char* end = nullptr;
      std::string rest = name.substr(colon + 1);
      float v = std::strtof(rest.c_str(), &end);
      // Text that is no number, infinity, NaN, zero and negative values all leave the tile at 10.
      if (end != rest.c_str() && std::isfinite(v) && v > 0) tile = v;
    }
    rs_->material_set_param(m, "tile", tile);
    rs_->material_set_param(m, "gain", Vec3{0.9f, 0.9f, 0.9f});
    file = name.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    // An organic variant scatters its picture while the quality level allows it.
    if (name.ends_with(":o") && !organic_.count(m)) {
      const ShaderId base = rs_->material_shader(m);
      organic_[m] = base;
      if (strewn_ && !Phone::here()) rs_->material_set_shader(m, strew(base));
    }
  } else {
    file = old_set(name) ? "old_" + name : name;
    Tuning t = tuning(file);
    rs_->material_set_param(m, "tile", t.tile);
    rs_->material_set_param(m, "gain", Vec3{0.9f, 0.9f, 0.9f} * t.gain);
    rs_->material_set_param(m, "bump", t.bump);
    rs_->material_set_param(m, "metal", name == "Metal" ? 0.87f : 1.0f);
  }
  // An empty name, or a "~" with no file after it, still gets its parameters but starts no fetch.
  if (!file.empty() && pictures) spawn(skin(alive_, this, rs_, m, file, &pictures_held_));
}

PartLooks::PartLooks(RenderServer* rs) : rs_(rs), serial_(rs ? rs->serial() : 0) {}

PartLooks& PartLooks::of(RenderServer* rs) {
  auto& slot = looks_all()[rs];
  // Ids kept for a server that has gone mean nothing to a new one made at the same address.
  if (!slot || (rs && !RenderServer::alive(rs, slot->serial_))) slot = std::make_unique<PartLooks>(rs);
  return *slot;
}

// Any reference obtained from `of` for this server dangles afterwards, and fetches in flight see
// their token expire.
void PartLooks::forget(RenderServer* rs) { looks_all().erase(rs); }

void PartLooks::leave_all() {
  for (auto& [rs, l] : looks_all()) l->leave();
}

// The key alone decides a hit, and file and markers are then ignored, so each distinct combination
// needs its own key. Marker names starting with "//" replace their whole line, others replace
// every occurrence of the text. The fallback for a missing file is cached as well, so the file is
// not looked for again under that key.
ShaderId PartLooks::shader(const std::string& key, const std::string& file,
                           const std::map<std::string, std::string>& markers) {
  if (auto it = shaders_.find(key); it != shaders_.end()) return it->second;
  auto text = ShaderLibrary::read(file);
  std::string code;
  if (!text) {
    log::warning("PARTS shader " + file + " is missing; parts draw in their plain colour");
    code = kFallback;
  } else {
    code = *text;
    for (const auto& [from, to] : markers) {
      if (from.starts_with("//"))
        code = ShaderText::replace_line(code, from, to);
      else
        code = ShaderText::replace_all(code, from, to);
    }
    // Lit materials take the face-plate table's area lights; without the helper text they draw
    // as before.
    if (code.find("//PLATES") != std::string::npos) {
      const std::optional<std::string> plates = ShaderLibrary::read("plates.glsl");
      code = ShaderText::replace_line(code, "//PLATES", plates ? *plates : std::string());
    }
    // Reflective materials show the captured room indoors.
    if (code.find("//ROOM") != std::string::npos) {
      const std::optional<std::string> room = ShaderLibrary::read("room.glsl");
      code = ShaderText::replace_line(code, "//ROOM", room ? *room : std::string());
    }
  }
  ShaderId id = rs_->shader_create(std::move(code));
  // A shader with an error is still cached, so it is reported once per key and not on every
  // request.
  if (std::string err = rs_->shader_error(id); !err.empty()) log::warning("PARTS shader " + key + ": " + err);
  shaders_[key] = id;
  return id;
}

// A full cache does not fail the request: the material is returned but not stored. The next equal
// request then makes another one, and `shared` answers false for it.
MaterialId PartLooks::keep(std::map<std::string, MaterialId>& cache, std::size_t cap, const std::string& key,
                           MaterialId m) {
  if (cache.size() < cap) cache[key] = m;
  return m;
}

// The key is the form itself, so Cylinder and Upright get separate mesh ids although their
// geometry is the same.
MeshId PartLooks::base(Form f) {
  if (auto it = shapes_.find(f); it != shapes_.end()) return it->second;
  MeshId id = rs_->mesh_create(form_mesh(f));
  shapes_[f] = id;
  return id;
}

namespace {

// The parts' grain: the same picture for every render server, drawn once a process from start-up
// on, off the thread that builds the world.
TextureData draw_grain() {
  constexpr int kSide = 256;
  constexpr int kPeriod = 18;  // about 0.07 lattice cells per texel
  TextureData t;
  t.format = TextureFormat::r8;
  t.srgb = false;
  t.width = t.height = kSide;
  t.mipmaps = true;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      float v = 0, amp = 0.5f, total = 0;
      for (int o = 0; o < 3; ++o) {
        int period = kPeriod << o;
        // Texel 256 would land exactly on `period`, which wraps to 0, so opposite edges of the
        // picture meet.
        float s = static_cast<float>(period) / kSide;
        v += amp * noise(static_cast<float>(x) * s, static_cast<float>(y) * s, period,
                         static_cast<unsigned>(o + 1));
        total += amp;
        amp *= 0.5f;
      }
      // The weights add up to 0.875; dividing by that total brings the sum back to 0 to 1, so the
      // byte cannot overflow.
      px[static_cast<std::size_t>(y) * kSide + x] = static_cast<std::uint8_t>(std::lround(v / total * 255));
    }
  }
  t.levels.push_back(std::move(px));
  return t;
}

MadeEarly<TextureData>& grain_picture() {
  static MadeEarly<TextureData> made(draw_grain);
  return made;
}

}  // namespace

void PartLooks::prepare() { grain_picture().start(); }

// The picture is shared by the process, but the texture made from it belongs to this server and is
// uploaded once.
TextureId PartLooks::grain() {
  if (grain_ != TextureId::none) return grain_;
  grain_ = rs_->texture_create(grain_picture().get());
  return grain_;
}

MaterialId PartLooks::part() {
  if (part_ != MaterialId::none) return part_;
  part_ = rs_->material_create(shader("part", "part.glsl"));
  rs_->material_set_param(part_, "grain", grain());
  return part_;
}

// Uses the stock shader with no flags, so `is_stock` answers true for this material.
MaterialId PartLooks::solid() {
  if (solid_ != MaterialId::none) return solid_;
  solid_ = rs_->material_create(stock_shader(false, false, false, false));
  return solid_;
}

// All names share one shader and differ in their parameters, apart from organic ones, whose shader
// `tune` may swap. Unlike the finishes, this cache has no cap.
MaterialId PartLooks::surface(const std::string& name) {
  if (auto it = real_.find(name); it != real_.end()) return it->second;
  MaterialId m = rs_->material_create(shader("surface", "part_surface.glsl"));
  tune(m, name);
  real_[name] = m;
  return m;
}

// Colours and gloss values that come out the same in the key share one material, which keeps the
// exact values of the first caller.
MaterialId PartLooks::painted(Vec3 c, float gloss, bool both_sides, Vec3 above) {
  std::string key = "pt" + hex6(c) + std::to_string(hundredths(gloss)) + sides(both_sides) + hex6(above);
  if (auto it = finishes_.find(key); it != finishes_.end()) return it->second;
  // Turns the per-instance values into ordinary material parameters, so that the tint and kind set
  // below belong to the material.
  std::map<std::string, std::string> edits{{"instance uniform", "uniform"}};
  // Back faces already carry a normal toward the viewer here, so both sides light from their own
  // side without changing the lighting normal.
  if (both_sides) edits["shader_type spatial;"] = "shader_type spatial;\nrender_mode cull_disabled;";
  MaterialId m = rs_->material_create(shader("paint" + sides(both_sides), "part.glsl", edits));
  rs_->material_set_param(m, "grain", grain());
  rs_->material_set_param(m, "kind", 0.0f);
  rs_->material_set_param(m, "above", above);
  // The fourth component carries the inverse of gloss: a gloss of 0.25 is stored as 0.75.
  rs_->material_set_param(m, "tint", Float4{c.x, c.y, c.z, 1 - gloss});
  return keep(finishes_, FINISH_MAX, key, m);
}

MaterialId PartLooks::glazed(Float4 c, bool both_sides) {
  std::string key = "gl" + hex8(c) + sides(both_sides);
  if (auto it = finishes_.find(key); it != finishes_.end()) return it->second;
  MaterialId m = rs_->material_create(shader("pane" + sides(both_sides), "part_pane.glsl",
                                             {{"//SIDES", both_sides ? "render_mode cull_disabled;" : ""}}));
  rs_->material_set_param(m, "tint", c);
  return keep(finishes_, FINISH_MAX, key, m);
}

// The surface shader with its per-instance values made into material parameters. The "#" and
// colour follow the name in the key, so one name in two colours gives two materials, each tuned
// and fetching its pictures separately.
MaterialId PartLooks::coated(const std::string& name, Float4 c, bool both_sides) {
  std::string key = name + "#" + hex8(c) + sides(both_sides);
  if (auto it = finishes_.find(key); it != finishes_.end()) return it->second;
  MaterialId m = rs_->material_create(shader("coat" + sides(both_sides), "part_surface.glsl",
                                             {{"instance uniform", "uniform"},
                                              {"float seed = -1.0", "float seed = 1.0"},
                                              {"//SIDES", both_sides ? "render_mode cull_disabled;" : ""}}));
  rs_->material_set_param(m, "tint", c);
  tune(m, name);
  return keep(finishes_, FINISH_MAX, key, m);
}

MaterialId PartLooks::neon_clear(Float4 glow) {
  std::string key = hex8(glow);
  if (auto it = neon_mats_.find(key); it != neon_mats_.end()) return it->second;
  MaterialId m = rs_->material_create(shader("neon", "part_neon.glsl"));
  rs_->material_set_param(m, "painted", 0);
  rs_->material_set_param(m, "tint", glow);
  return keep(neon_mats_, NEON_MAX, key, m);
}

// The key adds one letter per flag in a fixed order, so two-sided with blend is "stocksb". Markers
// of flags that are off are passed too, with empty text, so that their lines are cleared.
// `is_stock` relies on the "stock" prefix.
ShaderId PartLooks::stock_shader(bool both_sides, bool unshaded, bool blend, bool scissor) {
  std::string key = std::string("stock") + (both_sides ? "s" : "") + (unshaded ? "u" : "") +
                    (blend ? "b" : "") + (scissor ? "c" : "");
  return shader(key, "part_stock.glsl",
                {{"//SIDES", both_sides ? "render_mode cull_disabled;" : ""},
                 {"//UNSHADED", unshaded ? "render_mode unshaded;" : ""},
                 {"//BLEND", blend ? "ALPHA = c.a * COLOR.a;" : ""},
                 {"//SCISSOR", scissor ? "ALPHA_SCISSOR_THRESHOLD = scissor;" : ""}});
}

// On a hit the recipe is not compared, so callers must give different recipes different keys. With
// an empty key each call makes a new material that no cache holds, which the caller may change
// freely.
MaterialId PartLooks::stock(const StockRecipe& s, const std::string& key) {
  if (!key.empty())
    if (auto it = plain_mats_.find(key); it != plain_mats_.end()) return it->second;
  MaterialId m = rs_->material_create(stock_shader(s.both_sides, s.unshaded, s.blend, false));
  rs_->material_set_param(m, "albedo", s.albedo);
  rs_->material_set_param(m, "roughness", s.roughness);
  rs_->material_set_param(m, "specular", s.specular);
  rs_->material_set_param(m, "metallic", s.metallic);
  if (s.emission) rs_->material_set_param(m, "emission", Vec3{s.albedo.x, s.albedo.y, s.albedo.z});
  if (key.empty()) return m;
  return keep(plain_mats_, PLAIN_MAX, key, m);
}

// Searches the shaders made by these looks, because a material knows its shader id but not the key
// it was made under.
bool PartLooks::is_stock(MaterialId m) const {
  ShaderId s = rs_->material_shader(m);
  for (const auto& [key, id] : shaders_)
    if (id == s && key.starts_with("stock")) return true;
  return false;
}

// Walks all entries of the caches, so its cost grows with the number of materials kept.
bool PartLooks::shared(MaterialId m) const {
  if (m == part_ || m == solid_) return true;
  for (const auto* cache : {&real_, &finishes_, &plain_mats_, &neon_mats_, &tex_mats_, &variants_})
    for (const auto& [key, id] : *cache)
      if (id == m) return true;
  return false;
}

// The copy is a snapshot outside the caches: parameters set on the original later, such as a
// picture that arrives afterwards, do not reach it.
MaterialId PartLooks::copy(MaterialId m) {
  ShaderId s = rs_->material_shader(m);
  MaterialId out = rs_->material_create(s);
  if (const ShaderInfo* info = rs_->shader_info(s))
    for (const ShaderUniform& u : info->uniforms) {
      // Per-instance and global uniforms are not stored on the material, so there is nothing to
      // carry over.
      if (u.scope != UniformScope::material) continue;
      ShaderValue v = rs_->material_param(m, u.name);
      // An empty value means the parameter was not set; skipping it leaves the copy on the
      // shader's default.
      if (!std::holds_alternative<std::monostate>(v)) rs_->material_set_param(out, u.name, v);
    }
  return out;
}

// Only looks up: on `none` the caller builds the material and offers it to `keep_textured`.
MaterialId PartLooks::textured(const std::string& key) const {
  auto it = tex_mats_.find(key);
  return it == tex_mats_.end() ? MaterialId::none : it->second;
}

bool PartLooks::keep_textured(const std::string& key, MaterialId m,
                              std::vector<std::shared_ptr<TextureAsset>> held) {
  // The cap is checked before the key, so a full cache also refuses to replace an existing entry.
  // On refusal the references in `held` end with this call.
  if (tex_mats_.size() >= TEX_MAX) return false;
  tex_mats_[key] = m;
  tex_held_[key] = std::move(held);
  return true;
}

// Both maps use the same keys and must be emptied together, or textures would be held for
// materials no longer cached.
void PartLooks::clear_textured() {
  tex_mats_.clear();
  tex_held_.clear();
}

// The sea goes first because its material is kept in `finishes_`. The leaf and organic records
// refer to materials by id, so they are cleared along with the caches. Shaders, form meshes, the
// grain and the plain and solid materials stay for the next game, and textured materials wait for
// `clear_textured`.
void PartLooks::leave() {
  drop_sea();
  foliage_.clear();
  organic_.clear();
  plain_mats_.clear();
  neon_mats_.clear();
  finishes_.clear();
  variants_.clear();
  real_.clear();
}

}  // namespace kiv
