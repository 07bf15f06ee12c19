// Finish strings and the shader variants they select: the material every instanced batch of
// parts shares, made once per finish string.
#include <charconv>
#include <cmath>
#include <memory>

#include "assets.h"
#include "phone.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "scene/part_looks.h"
#include "texture_asset.h"
#include "world/map_head.h"
#include "world/row_rules.h"

namespace kiv {

// The source of finish pictures, held in a variable so that it can be replaced. While it is empty,
// `fetch_picture` ends without touching the material.
std::function<Task<std::shared_ptr<TextureAsset>>(std::string, bool, double)> PartLooks::textures =
    [](std::string id, bool holes, double d) { return Assets::texture(std::move(id), holes, d); };

namespace {

// A whole number of decimal digits that fits an int; anything else (a sign, overflow, other
// characters, nothing) counts as 0.
int how_of(std::string_view text) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // `from_chars` stops at the first non-digit without an error, so the end is compared as well;
  // otherwise "12x" would read as 12.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return 0;
  return v;
}

// Strings are taken by value because the coroutine can outlive the caller's. `rs` and `held` are
// raw pointers, valid after the wait only if `alive` hasn't expired.
Task<void> fetch_picture(std::weak_ptr<char> alive, RenderServer* rs, MaterialId m, std::string param,
                         std::string id, bool holes, double d,
                         std::map<MaterialId, std::vector<std::shared_ptr<TextureAsset>>>* held) {
  if (!PartLooks::textures) co_return;
  auto t = co_await PartLooks::textures(std::move(id), holes, d);
  // The owner may have gone, or the material been freed, while the picture loaded. `alive` must be
  // tested first, since the second test already uses `rs`.
  if (alive.expired() || rs->material_shader(m) == ShaderId::none) co_return;
  if (!t || t->id == TextureId::none) co_return;
  rs->material_set_param(m, param, t->id);
  (*held)[m].push_back(std::move(t));
}

// Follows the same rules as `fetch_picture`. `mapped` is set after the picture itself, so the
// material isn't told it has a detail before one is there.
Task<void> fetch_detail(std::weak_ptr<char> alive, RenderServer* rs, MaterialId m, std::string name, double d,
                        std::map<MaterialId, std::vector<std::shared_ptr<TextureAsset>>>* held) {
  if (!PartLooks::pictures) co_return;
  auto t = co_await PartLooks::pictures(name, d);
  if (alive.expired() || rs->material_shader(m) == ShaderId::none) co_return;
  if (!t || t->id == TextureId::none) co_return;
  rs->material_set_param(m, "detail", t->id);
  rs->material_set_param(m, "bumped", name.starts_with("sn") ? 1 : 0);
  rs->material_set_param(m, "mapped", 1);
  (*held)[m].push_back(std::move(t));
}

}  // namespace

// Splits "id:how:detail" at the first two colons: "abc:2:sn1" gives id "abc", how 2 and detail
// "sn1", and any later colon stays in the detail. A string without a colon gives a default Finish.
// A leading "~" stays in the id and marks the finish as not a picture.
PartLooks::Finish PartLooks::parse_finish(std::string_view f) {
  Finish out;
  const auto first = f.find(':');
  if (first == std::string_view::npos) return out;
  out.picture = !f.starts_with("~");
  out.id = std::string(f.substr(0, first));
  const auto second = f.find(':', first + 1);
  out.how = how_of(f.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (second != std::string_view::npos) out.detail = std::string(f.substr(second + 1));
  return out;
}

bool PartLooks::clear(std::string_view shape, std::string_view finish) {
  if (finish == "Glass" || finish == "Clear" || shape == "quad") return true;
  const Finish f = parse_finish(finish);
  // The CLEAR bit counts for pictures alone; in a "~" finish the number is a tile size, as `learn`
  // writes it, and not a set of flags.
  return f.picture && (f.how & CLEAR) != 0;
}

// Turns per-instance uniforms into constants that keep their declared values, since one material
// serves a whole batch. The "still:" prefix keeps this variant apart from the unedited file in the
// cache.
ShaderId PartLooks::still(const std::string& file) {
  return shader("still:" + file, file,
                {{"instance uniform vec4 tint : source_color", "const vec4 tint"},
                 {"instance uniform float", "const float"}});
}

ShaderId PartLooks::strew(ShaderId base) {
  const std::string key = "strewn" + std::to_string(std::uint32_t(base));
  if (auto it = shaders_.find(key); it != shaders_.end()) return it->second;
  std::string code = ShaderText::replace_line(rs_->shader_code(base), "//ORGANIC", "#define ORGANIC");
  ShaderId id = rs_->shader_create(std::move(code));
  if (std::string err = rs_->shader_error(id); !err.empty()) log::warning("PARTS shader " + key + ": " + err);
  // Cached even when it has an error, so the warning is logged once and not at each request.
  shaders_[key] = id;
  return id;
}

// `organic_` keeps each material's base shader, so switching off restores it directly. On a phone
// the setting is forced off.
void PartLooks::scatter(bool on) {
  if (Phone::here()) on = false;
  if (on == strewn_) return;
  strewn_ = on;
  for (auto& [rs, l] : looks_all())
    for (auto& [m, base] : l->organic_) rs->material_set_shader(m, on ? l->strew(base) : base);
}

// The key holds `flags` but not `two_sided`, so callers must pass the two in agreement; otherwise
// the cache could return a shader with the wrong sidedness. CLEAR takes precedence over HOLES.
ShaderId PartLooks::leaf_shader(bool two_sided, bool detail, bool soft, bool overlay, int flags) {
  const std::string key = std::string(overlay ? "overlay" : "skin") + std::to_string(flags) +
                          (detail ? "_surface" : "") + (soft ? "_soft" : "");
  std::map<std::string, std::string> edits;
  if (detail) edits["//SURFACE"] = "#define SURFACE";
  // Both options together give "render_mode cull_disabled, alpha_to_coverage;", and neither leaves
  // the placeholder line empty.
  std::string modes;
  if (two_sided) modes = "cull_disabled";
  if (soft) modes += std::string(modes.empty() ? "" : ", ") + "alpha_to_coverage";
  edits["//SIDES"] = modes.empty() ? "" : "render_mode " + modes + ";";
  if (flags & CLEAR) {
    edits["//CLEAR"] = "ALPHA = p.a * COLOR.a;";
    edits["//FOLIAGE_END"] = "";
  } else if (flags & HOLES) {
    // The last matrix element is 1 in an orthographic projection and 0 in a perspective one, so
    // orthographic passes cut at 0.60 and perspective views at 0.35 (soft) or 0.42.
    std::string cut = "ALPHA = p.a; ALPHA_SCISSOR_THRESHOLD = PROJECTION_MATRIX[3][3] > 0.5 ? 0.60 : " +
                      std::string(soft ? "0.35" : "0.42") + ";";
    if (soft) cut += " ALPHA_ANTIALIASING_EDGE = 0.45; ALPHA_TEXTURE_COORDINATE = UV * vec2(textureSize(pic, 0));";
    edits["//HOLES"] = cut;
    // Leaves are made rough and non-metallic, and their normals lean a quarter of the way toward
    // world up, which evens out the light across differently turned cards.
    edits["//FOLIAGE_END"] =
        "ROUGHNESS = max(ROUGHNESS, 0.88); METALLIC = 0.0; SPECULAR = 0.12; "
        "NORMAL = normalize(mix(NORMAL, (VIEW_MATRIX * vec4(0.0, 1.0, 0.0, 0.0)).xyz, 0.25));";
  } else {
    edits["//FOLIAGE_END"] = "";
  }
  return shader(key, overlay ? "part_overlay.glsl" : "part_skin.glsl", edits);
}

void PartLooks::set_soft_leaves(bool on) {
  if (Phone::here()) on = false;
  if (on == soft_leaves_) return;
  soft_leaves_ = on;
  for (auto& [rs, l] : looks_all())
    for (auto it = l->foliage_.begin(); it != l->foliage_.end();) {
      // Nothing here removes a leaf when its material is freed, so dead entries are cleared out
      // during this walk.
      if (rs->material_shader(it->first) == ShaderId::none) {
        it = l->foliage_.erase(it);
        continue;
      }
      // The flags keep the leaf's sidedness, so a two-sided leaf stays two-sided.
      const int flags = HOLES | (it->second.two_sided ? TWO_SIDED : 0);
      rs->material_set_shader(it->first, l->leaf_shader(it->second.two_sided, it->second.detail, on, false, flags));
      ++it;
    }
}

// Starts the load without waiting for it: the material can be used at once and gets its picture
// later. An empty id loads nothing.
void PartLooks::picture_into(MaterialId m, const std::string& param, const std::string& id, bool holes, double d) {
  if (!id.empty()) spawn(fetch_picture(alive_, rs_, m, param, id, holes, d, &pictures_held_));
}

void PartLooks::detail_into(MaterialId m, const std::string& name, double d) {
  if (!name.empty()) spawn(fetch_detail(alive_, rs_, m, name, d, &pictures_held_));
}

// The cache key is the string alone, so `d` matters just for the request that makes the material.
MaterialId PartLooks::finish_of(const std::string& f, double d) {
  if (auto it = finishes_.find(f); it != finishes_.end()) return it->second;
  MaterialId m = finish_material(f, d);
  // "Glass" keeps the keyed glass material's own cache entry as well.
  return keep(finishes_, FINISH_MAX, f, m);
}

// The order of the tests matters: "~" finishes contain colons too and must be caught before the
// picture branch, which would take their tile size for flags.
MaterialId PartLooks::finish_material(const std::string& f, double d) {
  if (rules::is_real(f) || f.starts_with("~")) {
    MaterialId m = rs_->material_create(still("part_surface.glsl"));
    tune(m, f);
    return m;
  }
  if (f.empty()) {
    MaterialId m = rs_->material_create(still("part.glsl"));
    rs_->material_set_param(m, "grain", grain());
    return m;
  }
  const Finish p = parse_finish(f);
  if (f.find(':') != std::string::npos) {
    if (p.how & PINNED) {
      MaterialId m = rs_->material_create(shader("pinned", "part_pinned.glsl"));
      // The face number sits above the low eight bits: how = 773 gives 773 / 256 = 3, and 3 % 8 =
      // 3.
      rs_->material_set_param(m, "face", (p.how / 256) % 8);
      picture_into(m, "pic", p.id, false, d);
      return m;
    }
    // GLUED wins when both bits are set. With CLEAR or a detail, the finish goes on to the general
    // skin below instead.
    if ((p.how & (OVERLAY | GLUED)) && !(p.how & CLEAR) && p.detail.empty()) {
      const bool glued = p.how & GLUED;
      MaterialId m = rs_->material_create(glued ? shader("glued", "part_glued.glsl")
                                                : shader("overlay", "part_overlay.glsl", {{"//SIDES", ""},
                                                                                          {"//FOLIAGE_END", ""}}));
      picture_into(m, "pic", p.id, false, d);
      return m;
    }
    const bool overlay = (p.how & OVERLAY) && !(p.how & CLEAR);
    const bool leaf = !overlay && (p.how & HOLES) && !(p.how & CLEAR);
    const bool two = p.how & TWO_SIDED;
    const bool detail = !p.detail.empty();
    MaterialId m = rs_->material_create(
        leaf_shader(two, detail, soft_leaves_ && leaf, overlay, p.how & (HOLES | TWO_SIDED | CLEAR)));
    // Registered so that `set_soft_leaves` can switch the shader later. CLEAR finishes never get
    // here, which is why that method can rebuild the flags from HOLES and sidedness alone.
    if (leaf) foliage_[m] = {two, detail};
    picture_into(m, "pic", p.id, leaf, d);
    if (detail) detail_into(m, p.detail, d);
    return m;
  }
  if (f == "Glass" && !Phone::here()) return glazed({1, 1, 1, 1}, false);
  if (f == "Clear") {
    MaterialId m = rs_->material_create(shader("neon", "part_neon.glsl"));
    // Batch rows carry each part's glow colour.
    rs_->material_set_param(m, "painted", 1);
    return m;
  }
  // What is left uses a stock material: "Neon" is unshaded and opaque, "Glass" on a phone is
  // shaded and blended, and other names are unshaded and blended.
  StockRecipe s;
  s.albedo = {1, 1, 1, 1};
  s.roughness = 0.5f;
  s.unshaded = f != "Glass";
  s.blend = f != "Neon";
  if (f == "Glass") {
    s.roughness = 0.05f;
    s.specular = 0.8f;
  }
  return stock(s, "");
}

// Returns a variant of `base` that draws both faces, or `base` itself if it already does. The
// result is cached under the base's id in either case.
ShaderId PartLooks::sided(ShaderId base) {
  const std::string key = "sided" + std::to_string(std::uint32_t(base));
  if (auto it = shaders_.find(key); it != shaders_.end()) return it->second;
  ShaderId out = base;
  std::string made;  // the cache key of the base shader, when it was made here
  for (const auto& [k, id] : shaders_)
    if (id == base) made = k;
  const ShaderInfo* info = rs_->shader_info(base);
  if (info && info->has_mode("cull_disabled")) {
    // Draws both sides already.
  } else if (made.starts_with("stock")) {
    // The stock shader has its own two-sided variants; keep to them so that the variant is
    // still known as stock.
    const std::string flags = made.substr(5);
    out = stock_shader(true, flags.find('u') != std::string::npos, flags.find('b') != std::string::npos,
                       flags.find('c') != std::string::npos);
  } else {
    constexpr std::string_view kMode = "render_mode cull_disabled;";
    std::string code = rs_->shader_code(base);
    // The placeholder is used where the source has one. Otherwise the mode goes right after the
    // `shader_type` line, which has to come first in a shader.
    if (ShaderText::has_line(code, "//SIDES")) {
      code = ShaderText::replace_line(code, "//SIDES", kMode);
    } else {
      const auto type = code.find("shader_type");
      const auto end = type == std::string::npos ? std::string::npos : code.find('\n', type);
      if (end == std::string::npos)
        code = std::string(kMode) + "\n" + code;
      else
        code.insert(end + 1, std::string(kMode) + "\n");
    }
    out = rs_->shader_create(std::move(code));
    if (std::string err = rs_->shader_error(out); !err.empty())
      log::warning("PARTS shader " + key + ": " + err);
  }
  shaders_[key] = out;
  return out;
}

// Picture finishes return an empty id, uncached, because they carry sidedness in their own
// TWO_SIDED flag; callers must handle that result.
MaterialId PartLooks::two_sided(const std::string& f) {
  const std::string key = "2|" + f;
  if (auto it = variants_.find(key); it != variants_.end()) return it->second;
  MaterialId m{};
  if (rules::is_real(f) || f.starts_with("~")) {
    // Dressed on its own, so that the library pictures arriving later land on this one too.
    m = rs_->material_create(sided(still("part_surface.glsl")));
    tune(m, f);
  } else if (parse_finish(f).picture) {
    return {};
  } else {
    const MaterialId one = finish_of(f);
    // Works on a copy, because changing the shader of the shared material would make every user of
    // that finish two-sided.
    m = copy(one);
    rs_->material_set_shader(m, sided(rs_->material_shader(one)));
  }
  return keep(variants_, FINISH_MAX, key, m);
}

// A copy of the plain finish with `above` changed, leaving the shared plain material as it was.
MaterialId PartLooks::glassy(bool both_sides) {
  const std::string key = both_sides ? "g|2" : "g|1";
  if (auto it = variants_.find(key); it != variants_.end()) return it->second;
  MaterialId m = copy(both_sides ? two_sided("") : finish_of(""));
  rs_->material_set_param(m, "above", GLASSY);
  return keep(variants_, FINISH_MAX, key, m);
}

// Maps "material/variant" to a "~" finish string. With a tile that reads as 4, ["brick", 4,
// "Brick", "Old", true] stores "~brick:4:o" under "Brick/Old". The table is cleared first, so a
// head without valid looks leaves it empty, and a repeated key keeps its last entry.
void PartLooks::learn(const nlohmann::json& head) {
  cloths_.clear();
  if (!head.is_object()) return;
  auto looks_it = head.find("looks");
  if (looks_it == head.end() || !looks_it->is_object()) return;
  auto mats = looks_it->find("mats");
  if (mats == looks_it->end() || !mats->is_array()) return;
  for (const auto& e : *mats) {
    if (cloths_.size() >= CLOTHS_MAX) {
      log::warning("MAP looks.mats holds more than " + std::to_string(CLOTHS_MAX) + " variants; the rest are skipped");
      break;
    }
    // A malformed entry is skipped by itself, and the rest of the list is still read.
    if (!e.is_array() || e.size() < 5 || !e[0].is_string() || !e[2].is_string() || !e[3].is_string()) continue;
    const std::string tile = number_text(e[1]);
    if (tile.empty()) continue;
    const bool organic = e[4].is_boolean() ? e[4].get<bool>() : (e[4].is_number() && e[4].get<double>() != 0);
    cloths_[e[2].get<std::string>() + "/" + e[3].get<std::string>()] =
        "~" + e[0].get<std::string>() + ":" + tile + (organic ? ":o" : "");
  }
}

// An empty variant looks up the material under its own name, as in "Brick/Brick". An empty result
// means there is no cloth for it; Neon and ForceField never get one.
std::string PartLooks::cloth(const std::string& material, const std::string& variant) {
  if (cloths_.empty() || material == "Neon" || material == "ForceField") return {};
  auto it = cloths_.find(material + "/" + (variant.empty() ? material : variant));
  return it == cloths_.end() ? std::string() : it->second;
}

}  // namespace kiv
