#pragma once
// The materials parts are drawn with, cached so that equal parts share one material: the shared
// plain-part material, library surfaces, the painted, glazed and coated single-mesh variants, the
// see-through neon and stock materials, textured materials, the opaque material of shadow copies,
// the grain texture and the primitive meshes per form. Materials in a cache are shared: a caller
// that must change one works on a copy (`copy`).
//
// The caches belong to one render server each (resource ids mean nothing to another) and live
// until `leave` (plain, neon and finish caches) or `clear_textured`; `forget` drops everything
// kept for a server that is going away.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/render_types.h"
#include "platform/task.h"
#include "scene/part_rules.h"
#include "scene/parts.h"

namespace kiv {

class RenderServer;
struct TextureAsset;

class PartLooks {
 public:
  static constexpr std::size_t PLAIN_MAX = 2048;
  static constexpr std::size_t NEON_MAX = 512;
  static constexpr std::size_t TEX_MAX = 1024;
  static constexpr std::size_t FINISH_MAX = 4096;

  explicit PartLooks(RenderServer* rs);

  // Material pictures by file name ("Brick_c", "old_Brick_n"): the content layer's by default.
  static std::function<Task<std::shared_ptr<TextureAsset>>(std::string name, double d)> pictures;
  // Pictures of picture finishes by id, with hole handling or not: the content layer's by default.
  static std::function<Task<std::shared_ptr<TextureAsset>>(std::string id, bool holes, double d)> textures;
  // The looks kept for a render server, made on first use (and anew for a server that took the
  // place of a gone one at the same address).
  static PartLooks& of(RenderServer* rs);
  static void forget(RenderServer* rs);
  // Leaving a game, for every render server.
  static void leave_all();

  // The shared primitive mesh of a form.
  MeshId base(Form f);
  // The 256 × 256 seamless noise texture of plain parts, with mipmaps.
  TextureId grain();
  // Begins drawing the grain picture on a thread of its own, for a later `grain` to take.
  static void prepare();
  // The shared plain-part material (per-instance `tint` and `kind`).
  MaterialId part();
  // The opaque material of shadow copies.
  MaterialId solid();
  // The library material of a material or cloth name (per-instance `tint` and `seed`).
  MaterialId surface(const std::string& name);
  // Plastic with a fixed colour and gloss reflecting `above`.
  MaterialId painted(Vec3 c, float gloss, bool both_sides, Vec3 above = SKYISH);
  // A glass pane of the colour (with alpha).
  MaterialId glazed(Float4 c, bool both_sides);
  // A library material with a fixed tint, for meshes.
  MaterialId coated(const std::string& name, Float4 c, bool both_sides);
  // A see-through neon material of the glow colour; cached by its eight hex digits.
  MaterialId neon_clear(Float4 glow);
  // The stock material of a recipe, cached under `key` when the key is not empty.
  MaterialId stock(const StockRecipe& s, const std::string& key);
  // The variant of the stock shader for the recipe's flags (and cut-out).
  ShaderId stock_shader(bool both_sides, bool unshaded, bool blend, bool scissor);
  // Whether a material is one of the stock shader's.
  bool is_stock(MaterialId m) const;
  // Whether a material is held by a cache (callers copy before changing it).
  bool shared(MaterialId m) const;
  // A new material with the same shader and parameters.
  MaterialId copy(MaterialId m);

  // Textured materials by dress key.
  MaterialId textured(const std::string& key) const;
  // Caches a textured material with the textures it shows; false once the cache is full.
  bool keep_textured(const std::string& key, MaterialId m,
                     std::vector<std::shared_ptr<TextureAsset>> held = {});
  void clear_textured();
  // Leaving a game: the plain, neon and finish caches go.
  void leave();

  // ---- Finishes of instanced batches (part_finishes.cpp) ----
  // How bits of a picture finish.
  static constexpr int HOLES = 2, TWO_SIDED = 4, OVERLAY = 8, GLUED = 16, CLEAR = 32, PINNED = 64;
  // The parts of a finish string as `finish_of` reads them: how is 0 when it is not a number,
  // overflows or is negative.
  struct Finish {
    std::string id, detail;
    int how = 0;
    bool picture = false;  // holds ":" and does not begin with "~"
  };
  static Finish parse_finish(std::string_view finish);
  // Whether a shape and finish draw see-through (their batches cast shadows through a twin).
  static bool clear(std::string_view shape, std::string_view finish);
  // The shared material of a finish string, made once; d orders the first fetch of its pictures.
  MaterialId finish_of(const std::string& finish, double d = 400);
  // The batch variant of a per-instance shader file: its per-instance declarations turned into
  // constants, since batch rows carry colour and custom data instead. Cached by file.
  ShaderId still(const std::string& file);
  // The two-sided form of a finish, for batches of parts drawn from both sides: the finish's
  // material on the variant of its shader with back faces drawn (the renderer lights a back face
  // from its own side). For the plain, library and cloth finishes and the colour finishes such
  // as "Neon"; a picture finish names its sides in its how bits, and answers none here. Made once
  // per finish and shared like the finishes.
  MaterialId two_sided(const std::string& finish);
  // The plain finish, or its two-sided form, reflecting the glass grey `GLASSY` in its gloss: the
  // batches of glossy glass parts. Made once per sidedness and shared.
  MaterialId glassy(bool both_sides);
  // The variant of a shader with back-face culling off: its own two-sided stock variant, or its
  // text with the "//SIDES" marker (or a line after the shader type) turned into the render
  // mode. A shader that already draws both sides is its own variant. Made once per shader.
  ShaderId sided(ShaderId base);
  // The leaf or overlay variant of the picture shaders (flags: how bits 2, 4 and 32).
  ShaderId leaf_shader(bool two_sided, bool detail, bool soft, bool overlay, int flags);
  // Soft leaf edges for every leaf material (forced off on phones); the same value does nothing.
  void set_soft_leaves(bool on);
  static bool soft_leaves() { return soft_leaves_; }
  // Organic scatter for the materials of organic variants (forced off on phones).
  void scatter(bool on);
  static bool strewn() { return strewn_; }
  // The organic variant of a shader ("//ORGANIC" turned into "#define ORGANIC"), made once.
  ShaderId strew(ShaderId base);

  // Material variants a map declares: its head's "looks" "mats" entries with all five fields
  // ([file, tile, material, variant, organic]) by "material/variant". Bounded: a map cannot grow
  // the table past CLOTHS_MAX.
  static constexpr std::size_t CLOTHS_MAX = 4096;
  static void learn(const nlohmann::json& head);
  // The cloth string of a material and variant (the material's own name for an empty variant);
  // empty when none is declared, and always for Neon and ForceField.
  static std::string cloth(const std::string& material, const std::string& variant);
  static std::size_t cloth_count() { return cloths_.size(); }

  // Leaf materials and their [two-sided, has detail], for the soft-leaf switch and tests.
  std::size_t foliage_count() const { return foliage_.size(); }
  bool is_foliage(MaterialId m) const { return foliage_.count(m) != 0; }
  std::size_t finish_count() const { return finishes_.size(); }

  // ---- The sea (part_sea.cpp) ----
  // The one material every sea piece of a map draws with: the sea shader with its own "waves"
  // noise normal map, made on first use and kept in the finish cache under "sea". The map sets
  // its look and sea floor on it. The cache owns both and frees them when it empties (the world's
  // exit, leaving a game), so each map gets a fresh one; nothing is freed on a server that has
  // gone.
  MaterialId sea();
  // Empties the sea entry of a server's looks, when it has one.
  static void drop_sea(RenderServer* rs);
  bool has_sea() const { return sea_ != MaterialId::none; }

  std::size_t plain_count() const { return plain_mats_.size(); }
  std::size_t neon_count() const { return neon_mats_.size(); }
  std::size_t textured_count() const { return tex_mats_.size(); }
  std::size_t variant_count() const { return variants_.size(); }

 private:
  static std::unordered_map<RenderServer*, std::unique_ptr<PartLooks>>& looks_all();
  ShaderId shader(const std::string& key, const std::string& file,
                  const std::map<std::string, std::string>& markers = {});
  // Tunes a library material for a material or cloth name and fetches its pictures.
  void tune(MaterialId m, const std::string& name);
  MaterialId keep(std::map<std::string, MaterialId>& cache, std::size_t cap, const std::string& key,
                  MaterialId m);

  // Sets a picture on a material when it arrives, while the looks and the material exist.
  void picture_into(MaterialId m, const std::string& param, const std::string& id, bool holes, double d);
  void detail_into(MaterialId m, const std::string& name, double d);
  MaterialId finish_material(const std::string& finish, double d);

  struct Leaf {
    bool two_sided = false, detail = false;
  };
  static inline bool soft_leaves_ = false;
  static inline bool strewn_ = true;
  static inline std::map<std::string, std::string> cloths_;
  std::map<MaterialId, Leaf> foliage_;
  std::map<MaterialId, ShaderId> organic_;  // material → the shader it had before scatter

  void drop_sea();

  RenderServer* rs_;
  std::uint64_t serial_ = 0;  // of rs_
  MaterialId sea_{};
  TextureId sea_waves_{};
  std::map<std::string, ShaderId> shaders_;
  std::map<Form, MeshId> shapes_;
  TextureId grain_{};
  MaterialId part_{}, solid_{};
  std::map<std::string, MaterialId> real_, finishes_, plain_mats_, neon_mats_, tex_mats_;
  // Two-sided and glassy forms of finishes; apart from `finishes_`, whose keys are any finish
  // string a map may write.
  std::map<std::string, MaterialId> variants_;
  std::map<std::string, std::vector<std::shared_ptr<TextureAsset>>> tex_held_;  // by dress key
  std::map<MaterialId, std::vector<std::shared_ptr<TextureAsset>>> pictures_held_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);  // fetches in flight check it
};

}  // namespace kiv
