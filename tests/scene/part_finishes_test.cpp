// Finish strings: how they read, which shader and parameters each form's shared material gets,
// the leaf variants and the soft-leaf switch, the organic switch and the map's material variants.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/task.h"
#include "scene/part_looks.h"
#include "support/pump.h"
#include "texture_asset.h"

namespace kiv {
namespace {

class Finishes : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    PartLooks::forget(rs.get());
    saved_pictures = PartLooks::pictures;
    saved_textures = PartLooks::textures;
    PartLooks::pictures = [this](std::string name, double) -> Task<std::shared_ptr<TextureAsset>> {
      materials.push_back(name);
      co_return made();
    };
    PartLooks::textures = [this](std::string id, bool holes, double) -> Task<std::shared_ptr<TextureAsset>> {
      fetched.push_back({id, holes});
      co_return made();
    };
    PartLooks::of(rs.get()).set_soft_leaves(false);
  }
  void TearDown() override {
    PartLooks::of(rs.get()).set_soft_leaves(false);
    PartLooks::of(rs.get()).scatter(true);
    PartLooks::forget(rs.get());
    PartLooks::learn(nlohmann::json());
    PartLooks::pictures = saved_pictures;
    PartLooks::textures = saved_textures;
    pump_until([] { return false; }, std::chrono::milliseconds(5));
    log::set_quiet(false);
  }
  std::shared_ptr<TextureAsset> made() {
    TextureData t;
    t.width = t.height = 1;
    t.levels.push_back({255, 255, 255, 255});
    return std::make_shared<TextureAsset>(rs.get(), rs->texture_create(std::move(t)));
  }
  PartLooks& looks() { return PartLooks::of(rs.get()); }
  std::string code(MaterialId m) { return rs->shader_code(rs->material_shader(m)); }
  void settle() { pump_until([] { return false; }, std::chrono::milliseconds(5)); }

  std::unique_ptr<RenderServer> rs;
  std::vector<std::string> materials;
  std::vector<std::pair<std::string, bool>> fetched;
  decltype(PartLooks::pictures) saved_pictures;
  decltype(PartLooks::textures) saved_textures;
};

TEST(FinishString, ReadsIdHowAndDetail) {
  struct Case {
    const char* text;
    std::string id;
    int how;
    std::string detail;
    bool picture;
  };
  const Case cases[] = {
      {"", "", 0, "", false},
      {"Brick", "", 0, "", false},
      {"~grass:8:o", "~grass", 8, "o", false},
      {"123:0", "123", 0, "", true},
      {"123:34", "123", 34, "", true},
      {":8:snDetail", "", 8, "snDetail", true},
      {"9:x", "9", 0, "", true},                    // not a number
      {"9:-4", "9", 0, "", true},                   // negative
      {"9:99999999999999999999", "9", 0, "", true}, // overflows
      {"9:", "9", 0, "", true},
  };
  for (const Case& c : cases) {
    const auto f = PartLooks::parse_finish(c.text);
    EXPECT_EQ(f.id, c.id) << c.text;
    EXPECT_EQ(f.how, c.how) << c.text;
    EXPECT_EQ(f.detail, c.detail) << c.text;
    EXPECT_EQ(f.picture, c.picture) << c.text;
  }
}

TEST(FinishString, SeeThroughForms) {
  EXPECT_TRUE(PartLooks::clear("box", "Glass"));
  EXPECT_TRUE(PartLooks::clear("box", "Clear"));
  EXPECT_TRUE(PartLooks::clear("quad", ""));
  EXPECT_TRUE(PartLooks::clear("box", "12:32"));
  EXPECT_TRUE(PartLooks::clear("box", "12:34"));
  EXPECT_FALSE(PartLooks::clear("box", "12:2"));
  EXPECT_FALSE(PartLooks::clear("box", "Neon"));
  EXPECT_FALSE(PartLooks::clear("box", "~pic:32"));  // a cloth string is no picture finish
}

TEST_F(Finishes, OneMaterialPerFinishString) {
  for (const char* f : {"", "Brick", "~moss:6", "Glass", "Clear", "Neon", "Plastic", "12:0", "12:2"})
    EXPECT_EQ(looks().finish_of(f), looks().finish_of(f)) << f;
  EXPECT_NE(looks().finish_of("Brick"), looks().finish_of("Concrete"));
}

TEST_F(Finishes, RealMaterialsAndVariantsUseTheBatchVariantOfTheLibraryShader) {
  const MaterialId brick = looks().finish_of("Brick");
  const std::string text = code(brick);
  EXPECT_NE(text.find("const vec4 tint"), std::string::npos);
  EXPECT_EQ(text.find("instance uniform"), std::string::npos);
  settle();
  EXPECT_FLOAT_EQ(std::get<float>(rs->material_param(brick, "tile")), 8.0f);
  EXPECT_EQ(materials, (std::vector<std::string>{"old_Brick_c", "old_Brick_n"}));

  const MaterialId moss = looks().finish_of("~moss:6");
  settle();
  EXPECT_FLOAT_EQ(std::get<float>(rs->material_param(moss, "tile")), 6.0f);
  EXPECT_EQ(materials.back(), "moss_n");

  // The plain finish: the plastic shader's batch variant with the shared grain.
  const MaterialId plain = looks().finish_of("");
  EXPECT_NE(code(plain).find("const float kind"), std::string::npos);
  EXPECT_EQ(std::get<TextureId>(rs->material_param(plain, "grain")), looks().grain());
}

TEST_F(Finishes, PictureFinishesChooseTheirShader) {
  // A textured mesh: the opaque picture variant, no cut-out, no foliage.
  const MaterialId mesh = looks().finish_of("7:0");
  EXPECT_EQ(code(mesh).find("ALPHA"), std::string::npos);
  EXPECT_FALSE(looks().is_foliage(mesh));
  // Clear: alpha from the picture and the instance colour.
  EXPECT_NE(code(looks().finish_of("7:32")).find("ALPHA = p.a * COLOR.a"), std::string::npos);
  // A leaf: hard edges, foliage lines, entered in the foliage list, fetched with hole handling.
  const MaterialId leaf = looks().finish_of("8:2");
  EXPECT_NE(code(leaf).find("0.42"), std::string::npos);
  EXPECT_NE(code(leaf).find("SPECULAR = 0.12"), std::string::npos);
  EXPECT_TRUE(looks().is_foliage(leaf));
  // How 34: clear wins, no cut-out, fetched without hole handling.
  const MaterialId clear_leaf = looks().finish_of("9:34");
  EXPECT_EQ(code(clear_leaf).find("ALPHA_SCISSOR_THRESHOLD"), std::string::npos);
  EXPECT_FALSE(looks().is_foliage(clear_leaf));
  settle();
  const std::vector<std::pair<std::string, bool>> want = {{"7", false}, {"7", false}, {"8", true}, {"9", false}};
  EXPECT_EQ(fetched, want);
  // How 24 without detail is glued; 352 is pinned to face 1.
  EXPECT_NE(code(looks().finish_of("5:24")).find("INSTANCE_CUSTOM.zw"), std::string::npos);
  const MaterialId pinned = looks().finish_of("5:352");
  EXPECT_EQ(std::get<int>(rs->material_param(pinned, "face")), 1);
  // How 8 with a detail beginning with "sn": the overlay text with its detail map, bumped.
  const MaterialId over = looks().finish_of("5:8:snRough");
  EXPECT_NE(code(over).find("#define SURFACE"), std::string::npos);
  EXPECT_NE(code(over).find("INSTANCE_CUSTOM"), std::string::npos);
  EXPECT_EQ(code(over).find("SPECULAR = 0.12"), std::string::npos);
  settle();
  EXPECT_EQ(std::get<int>(rs->material_param(over, "bumped")), 1);
  EXPECT_EQ(std::get<int>(rs->material_param(over, "mapped")), 1);
}

TEST_F(Finishes, StandardFormsAndGlass) {
  // Glass off phones is the glazed pane, white and one-sided.
  EXPECT_EQ(looks().finish_of("Glass"), looks().glazed({1, 1, 1, 1}, false));
  // "Plastic" (no finish the map writes) is unshaded and blended; "Neon" unshaded and opaque.
  const auto* plastic = rs->shader_info(rs->material_shader(looks().finish_of("Plastic")));
  ASSERT_NE(plastic, nullptr);
  EXPECT_TRUE(plastic->has_mode("unshaded"));
  EXPECT_TRUE(plastic->transparent());
  const auto* neon = rs->shader_info(rs->material_shader(looks().finish_of("Neon")));
  ASSERT_NE(neon, nullptr);
  EXPECT_TRUE(neon->has_mode("unshaded"));
  EXPECT_FALSE(neon->transparent());
  // "Clear" glows in each part's own colour.
  EXPECT_EQ(std::get<int>(rs->material_param(looks().finish_of("Clear"), "painted")), 1);
}

// The two-sided and glassy forms that batches of double-sided and glossy glass parts draw with:
// culling off (and nothing else changed) or the glass grey reflected, made once and shared.
TEST_F(Finishes, TwoSidedAndGlassyFormsOfTheFinishes) {
  auto info = [&](MaterialId m) { return rs->shader_info(rs->material_shader(m)); };
  for (const char* f : {"", "Brick", "~moss:4:o", "Neon"}) {
    SCOPED_TRACE(f);
    const MaterialId one = looks().finish_of(f);
    const MaterialId two = looks().two_sided(f);
    ASSERT_NE(two, MaterialId::none);
    EXPECT_EQ(looks().two_sided(f), two);
    EXPECT_NE(two, one);
    EXPECT_TRUE(looks().shared(two));
    ASSERT_NE(info(two), nullptr);
    EXPECT_TRUE(info(two)->ok()) << info(two)->error;
    EXPECT_TRUE(info(two)->has_mode("cull_disabled"));
    EXPECT_FALSE(info(one)->has_mode("cull_disabled"));
    // The same look otherwise: render modes, blending and uniforms of the one-sided finish.
    EXPECT_EQ(info(two)->has_mode("unshaded"), info(one)->has_mode("unshaded"));
    EXPECT_EQ(info(two)->transparent(), info(one)->transparent());
    EXPECT_EQ(info(two)->uniforms.size(), info(one)->uniforms.size());
    for (const ShaderUniform& u : info(two)->uniforms) EXPECT_NE(u.scope, UniformScope::instance) << u.name;
  }
  // The plain form keeps the shared grain; the neon form stays a stock material.
  EXPECT_EQ(std::get<TextureId>(rs->material_param(looks().two_sided(""), "grain")), looks().grain());
  EXPECT_TRUE(looks().is_stock(looks().two_sided("Neon")));
  // A library form is dressed on its own: its tuning and pictures land on it as well.
  settle();
  EXPECT_FLOAT_EQ(std::get<float>(rs->material_param(looks().two_sided("Brick"), "tile")), 8.0f);
  EXPECT_TRUE(std::holds_alternative<TextureId>(rs->material_param(looks().two_sided("Brick"), "ctex")));
  // An organic cloth's form follows the scatter switch, its culling kept.
  const MaterialId moss = looks().two_sided("~moss:4:o");
  looks().scatter(true);
  EXPECT_NE(code(moss).find("#define ORGANIC"), std::string::npos);
  looks().scatter(false);
  EXPECT_EQ(code(moss).find("#define ORGANIC"), std::string::npos);
  EXPECT_TRUE(info(moss)->has_mode("cull_disabled"));
  // A picture finish carries its sides in its how bits: no form here.
  EXPECT_EQ(looks().two_sided("7:0"), MaterialId::none);
  // A shader that draws both sides is its own variant.
  const ShaderId sided = rs->material_shader(looks().two_sided(""));
  EXPECT_EQ(looks().sided(sided), sided);

  // Glossy glass: the plain finish or its two-sided form, reflecting the glass grey.
  for (bool both : {false, true}) {
    const MaterialId g = looks().glassy(both);
    EXPECT_EQ(looks().glassy(both), g);
    EXPECT_TRUE(looks().shared(g));
    EXPECT_EQ(rs->material_shader(g),
              rs->material_shader(both ? looks().two_sided("") : looks().finish_of("")));
    EXPECT_EQ(std::get<Vec3>(rs->material_param(g, "above")), GLASSY);
    EXPECT_EQ(std::get<TextureId>(rs->material_param(g, "grain")), looks().grain());
  }
  EXPECT_NE(looks().glassy(false), looks().finish_of(""));

  // Leaving a game forgets them with the finishes.
  EXPECT_GT(looks().variant_count(), 0u);
  looks().leave();
  EXPECT_EQ(looks().variant_count(), 0u);
}

TEST_F(Finishes, SoftLeavesSwapTheShaderOfEveryLeaf) {
  const MaterialId leaf = looks().finish_of("8:2");
  const MaterialId two = looks().finish_of("8:6");
  const ShaderId hard = rs->material_shader(leaf);
  looks().set_soft_leaves(true);
  EXPECT_NE(rs->material_shader(leaf), hard);
  EXPECT_NE(code(leaf).find("alpha_to_coverage"), std::string::npos);
  EXPECT_NE(code(two).find("cull_disabled"), std::string::npos);
  const ShaderId soft = rs->material_shader(leaf);
  looks().set_soft_leaves(true);  // the value in force: nothing changes
  EXPECT_EQ(rs->material_shader(leaf), soft);
  looks().set_soft_leaves(false);
  EXPECT_EQ(rs->material_shader(leaf), hard);
}

TEST_F(Finishes, OrganicVariantsFollowTheScatterSwitch) {
  looks().scatter(true);
  const MaterialId m = looks().surface("~moss:4:o");
  EXPECT_NE(code(m).find("#define ORGANIC"), std::string::npos);
  looks().scatter(false);
  EXPECT_EQ(code(m).find("#define ORGANIC"), std::string::npos);
  looks().scatter(true);
  EXPECT_NE(code(m).find("#define ORGANIC"), std::string::npos);
}

TEST_F(Finishes, MapVariantsByMaterialAndVariant) {
  PartLooks::learn({{"looks",
                     {{"mats",
                       {{"moss", 4, "Plastic", "Plastic", false},
                        {"bark", 2.5, "Wood", "Old", true},
                        {"only_a_picture", 8},
                        {"broken"}}}}}});
  EXPECT_EQ(PartLooks::cloth("Plastic", ""), "~moss:4");
  EXPECT_EQ(PartLooks::cloth("Wood", "Old"), "~bark:2.5:o");
  EXPECT_EQ(PartLooks::cloth("Wood", ""), "");
  EXPECT_EQ(PartLooks::cloth("Neon", "Neon"), "");
  EXPECT_EQ(PartLooks::cloth_count(), 2u);
  // The table is bounded whatever the map lists.
  nlohmann::json many = nlohmann::json::array();
  for (std::size_t i = 0; i < PartLooks::CLOTHS_MAX + 10; ++i) many.push_back({"p", 4, "M", std::to_string(i), false});
  PartLooks::learn({{"looks", {{"mats", many}}}});
  EXPECT_EQ(PartLooks::cloth_count(), PartLooks::CLOTHS_MAX);
}

}  // namespace
}  // namespace kiv
