// The environment's arithmetic and its application to the renderer: the hour and the sun's path,
// what a Lighting state sets, the glow weights, the grading table, the fog under water, and the
// checks that keep a place's bad numbers out of the renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "phone.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/part_looks.h"
#include "world/env.h"
#include "world/lighting.h"

namespace kiv {
namespace {

using nlohmann::json;
namespace L = lighting;

// Builds a colour in the tagged form the reader takes: the word c3, then three channels.
json c3(double r, double g, double b) { return json::array({"c3", r, g, b}); }

TEST(Lighting, HourFromClockTimeOrTimeOfDay) {
  struct Case {
    json p;
    float hour;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Hours outside the day wrap round: 25 becomes 1 and -1 becomes 23. Text that does not split
  // into three numeric fields falls back to 14, the same hour an empty object gives.
  const Case cases[] = {
      {json::object(), 14},
      {{{"ClockTime", 25}}, 1},
      {{{"ClockTime", -1}}, 23},
      {{{"ClockTime", 6.5}}, 6.5f},
      {{{"TimeOfDay", "06:30:00"}}, 6.5f},
      {{{"TimeOfDay", "06:30"}}, 14},  // hours and minutes only
      {{{"TimeOfDay", "a:b:c"}}, 14},
      {{{"ClockTime", nan}, {"TimeOfDay", "08:00:00"}}, 8},  // not a number: as if absent
  };
  // The failing case is named by its JSON. A NaN prints there as null, so the last case reads as a
  // null ClockTime.
  for (const Case& c : cases) EXPECT_NEAR(L::clock(c.p), c.hour, 1e-4) << c.p.dump();
}

// Pins the defaults that later cases fall back on. The direction is a unit vector with y positive,
// so at the default hour of 14 the sun stands above the horizon. The energy 0.84 is 2 × 0.42, the
// product that the moon case scales by 0.18.
TEST(Lighting, ClearDayWithoutALightingInstance) {
  const L::Lit lit = L::read(json::object(), json::object(), {0.716f, 0.789f, 0.835f}, false, false);
  EXPECT_NEAR(lit.dir.x, -0.459f, 1e-3);
  EXPECT_NEAR(lit.dir.y, 0.794f, 1e-3);
  EXPECT_NEAR(lit.dir.z, -0.399f, 1e-3);
  EXPECT_NEAR(lit.sun_colour.x, 0.955f, 2e-3);
  EXPECT_NEAR(lit.sun_energy, 0.84f, 1e-4);
  EXPECT_NEAR(lit.shadow_blur, 4.8f, 1e-5);
  EXPECT_EQ(lit.fog_density, 0);
  EXPECT_FLOAT_EQ(lit.glow_threshold, 2.0f);
  EXPECT_NEAR(lit.glow_levels[0], 1, 1e-5);
  EXPECT_NEAR(lit.glow_levels[1], 0.5f, 1e-5);
  EXPECT_NEAR(lit.glow_levels[2], 0.146f, 1e-3);
  EXPECT_NEAR(lit.glow_intensity, 0.153f, 1e-3);
}

TEST(Lighting, NightAndTheMoon) {
  // Both hours lie 6.2 hours from noon, one on each side, so the day must end symmetrically.
  for (float h : {5.8f, 18.2f}) EXPECT_FALSE(L::read({{"ClockTime", h}}, {}, {}, false, false).day) << h;
  const L::Lit three = L::read({{"ClockTime", 3}, {"Brightness", 2}}, {}, {}, false, false);
  EXPECT_FLOAT_EQ(three.moon, 1);
  EXPECT_NEAR(three.sun_energy, 2 * 0.42f * 0.18f, 1e-5);
  // However low the moon stands, the light's source keeps at least 0.02 of height, so the light
  // does not come from below the ground.
  EXPECT_GE(three.light_from.y, 0.02f);
}

TEST(Lighting, EffectsPickTheRightInstance) {
  // A Size below 4 counts as 4: every level weight is 0 and the intensity is divided by 1.
  const L::Lit small = L::read({}, {{"BloomEffect", {{{"Size", 2}, {"Intensity", 1}, {"Threshold", 1}}}}}, {}, false, false);
  for (float w : small.glow_levels) EXPECT_EQ(w, 0);
  // The expected intensity is 0.36 × 2 / 1.7, about 0.4235: it stays above zero even though all
  // the level weights are zero.
  EXPECT_NEAR(small.glow_intensity, 1 * 0.36f * (2.0f / 1.7f), 1e-4);
  // Of two SunRaysEffects the first decides, even when disabled.
  const L::Lit rays = L::read({}, {{"SunRaysEffect", {{{"Enabled", false}}, {{"Enabled", true}}}}}, {}, false, false);
  EXPECT_FALSE(rays.rays);
  // A disabled DepthOfFieldEffect after an enabled one leaves the enabled one in force.
  const L::Lit dof = L::read(
      {}, {{"DepthOfFieldEffect", {{{"FarIntensity", 0.5}}, {{"Enabled", false}, {"FarIntensity", 0.9}}}}}, {}, false,
      false);
  EXPECT_FLOAT_EQ(dof.lens_power, 0.5f);
  EXPECT_TRUE(dof.blurred);
}

TEST(Lighting, BadNumbersTakeTheirDefaults) {
  const double inf = std::numeric_limits<double>::infinity();
  // The inputs fail in different ways. Infinity is plainly not finite; 1e30 fits a float but its
  // square does not; -1e300 is finite as a double yet lies outside a float's range, so a check
  // made only before narrowing would miss it.
  const L::Lit lit = L::read({{"Brightness", inf}, {"ExposureCompensation", inf}, {"Ambient", c3(inf, 0, 0)}},
                             {{"Atmosphere", {{{"Density", inf}, {"Haze", 1e30}}}},
                              {"ColorCorrectionEffect", {{{"Saturation", inf}, {"Contrast", -1e300}}}},
                              {"Sky", {{{"StarCount", inf}}}}},
                             {0.7f, 0.8f, 0.8f}, false, false);
  EXPECT_NEAR(lit.sun_energy, 0.84f, 1e-4);
  EXPECT_EQ(lit.exposure, 0);
  EXPECT_TRUE(std::isfinite(lit.fog_density));
  EXPECT_TRUE(std::isfinite(lit.haze[3]));
  EXPECT_TRUE(std::isfinite(lit.stars));
  for (float v : {lit.sky_fill.x, lit.sky_fill.y, lit.sky_fill.z}) EXPECT_TRUE(std::isfinite(v));
  // The table is built from what the reader returned, so a bad Saturation or Contrast left in the
  // fixes would show up here as a value that is not finite.
  const auto table = L::table(lit.exposure, lit.fixes);
  // ASSERT stops at the first bad value; EXPECT could report up to 331,776 of them.
  for (float v : table) ASSERT_TRUE(std::isfinite(v));
}

TEST(Lighting, GradingTableFollowsTheCurveAndTheFixes) {
  const auto plain = L::table(0, json::array());
  ASSERT_EQ(plain.size(), std::size_t(48) * 48 * 48 * 3);
  EXPECT_EQ(plain[0], 0);  // black stays black
  // Channels follow their own step; the curve rises.
  const std::size_t top = ((std::size_t(47) * 48 + 47) * 48 + 47) * 3 + 2;  // blue of the last texel
  // Red runs fastest, then green, then blue, with three floats a texel. This index keeps red and
  // green at step 47 and takes blue at 23, so only the blue step differs from the last texel.
  const std::size_t half = ((std::size_t(23) * 48 + 47) * 48 + 47) * 3 + 2;
  EXPECT_GT(plain[top], plain[half]);
  EXPECT_GT(plain[half], 0);
  // Brighter exposure lifts the middle; full desaturation makes grey.
  const auto bright = L::table(1, json::array());
  const std::size_t mid = ((std::size_t(24) * 48 + 24) * 48 + 24) * 3;
  EXPECT_GT(bright[mid], plain[mid]);
  const auto grey = L::table(0, json::array({{{"TintColor", {1, 1, 1}}, {"Saturation", -1}, {"Contrast", 0}, {"Brightness", 0}}}));
  // A texel with red at step 40 and no green or blue. Its red and green can agree only if the
  // desaturation really mixed the channels.
  const std::size_t red = ((std::size_t(0) * 48 + 0) * 48 + 40) * 3;
  EXPECT_NEAR(grey[red], grey[red + 1], 1e-5);
  // A key that ignored exposure could not tell these two tables apart.
  EXPECT_NE(L::grade_key(0, json::array()), L::grade_key(0.5f, json::array()));
}

TEST(Lighting, PhoneGradingTableIsEightBitRgba) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::uint8_t out;
  };
  // Values are clamped to 0..1, scaled by 255 and rounded to nearest: 0.0019 gives 0.48 and so 0,
  // 0.0021 gives 0.54 and so 1, and 0.5 gives 127.5 and so 128. NaN must be caught before the
  // cast, because converting it to an integer is undefined.
  const Case cases[] = {{-0.5f, 0},  {0, 0},     {0.0019f, 0}, {0.0021f, 1}, {0.25f, 64},
                        {0.5f, 128}, {0.998f, 254}, {1, 255},    {1.7f, 255},  {std::nanf(""), 0},
                        {inf, 255},  {-inf, 0}};
  // The table holds 24 floats. The twelve cases fill the first four texels and the rest stay zero.
  std::vector<float> rgb(2 * 2 * 2 * 3, 0.0f);  // a 2 × 2 × 2 table, cases in its first channels
  for (std::size_t i = 0; i < std::size(cases); ++i) rgb[i] = cases[i].in;
  const TextureData t = Phone::small(rgb, 2);
  EXPECT_EQ(t.type, TextureType::k3d);
  EXPECT_EQ(t.format, TextureFormat::rgba8);
  EXPECT_FALSE(t.srgb);
  EXPECT_FALSE(t.mipmaps);
  EXPECT_EQ(t.width, 2);
  EXPECT_EQ(t.depth, 2);
  ASSERT_EQ(t.levels.size(), 1u);
  ASSERT_EQ(t.levels[0].size(), 8u * 4);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Three floats become four bytes, so the offsets drift apart: case 7 is channel 1 of texel 2
    // and lands in byte 9.
    EXPECT_EQ(t.levels[0][i / 3 * 4 + i % 3], cases[i].out) << "value " << cases[i].in;
  }
  for (std::size_t k = 3; k < 32; k += 4) EXPECT_EQ(t.levels[0][k], 255) << "alpha of texel " << k / 4;
  // A table of the wrong size makes a texture the renderer refuses, not one read past its end.
  RenderServer rs(std::make_unique<NullBackend>());
  // Only EXPECT checks stand before the log is turned back on, so a failure cannot return early
  // and leave it quiet for later tests.
  log::set_quiet(true);
  // 23 floats are one short of the 24 that an edge of 2 needs.
  EXPECT_TRUE(Phone::small(std::vector<float>(23, 0.5f), 2).levels.empty());
  EXPECT_EQ(rs.texture_create(Phone::small(std::vector<float>(23, 0.5f), 2)), TextureId::none);
  // Here the count does match, zero values for an edge of zero, and there must still be no level.
  EXPECT_TRUE(Phone::small({}, 0).levels.empty());
  log::set_quiet(false);
  // The same server takes the well-formed table, so the refusal above came from the size.
  EXPECT_NE(rs.texture_create(t), TextureId::none);
}

TEST(Lighting, HorizonOfTheSidePictures) {
  Image blue{128, 4, 4, std::vector<std::uint8_t>(128 * 4 * 4, 0)};
  for (std::size_t i = 0; i < blue.pixels.size(); i += 4) {
    blue.pixels[i + 2] = 255;
    blue.pixels[i + 3] = 255;
  }
  // A null picture among the sides is skipped, and the blue one alone decides the colour.
  const auto h = L::horizon({&blue, nullptr});
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->z, L::to_srgb({0, 0, L::SKY}).z, 1e-4);
  // With no pictures the result is empty, not black, so a caller can tell the two apart.
  EXPECT_FALSE(L::horizon({}));
}

// Runs Env against a render server with a null backend, so the tests read back the state Env wrote
// without drawing anything.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    // The last argument chooses the phone grading table; false gives the float one.
    env = std::make_unique<Env>(rs.get(), nullptr, false);
  }
  void TearDown() override {
    // Env was built on a bare pointer to the server, so it goes first, while the server is still
    // alive.
    env.reset();
    PartLooks::forget(rs.get());
    log::set_quiet(false);
  }
  std::unique_ptr<RenderServer> rs;
  std::unique_ptr<Env> env;
};

TEST_F(EnvTest, StartsAsAClearDayWithItsGradingTable) {
  const Environment* e = rs->world_environment(rs->main_world());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->background, Background::sky);
  EXPECT_EQ(e->tonemap, ToneMap::reinhard);
  EXPECT_FLOAT_EQ(e->white, 16.0f);
  EXPECT_NE(e->colour_correction, TextureId::none);
  EXPECT_TRUE(e->glow);
  // The first table is ready as soon as the constructor returns; no frame has to run.
  EXPECT_EQ(env->grades_built, 1);
  const Light* sun = rs->light(env->sun);
  ASSERT_NE(sun, nullptr);
  EXPECT_NEAR(sun->energy, 0.84f, 1e-4);
  EXPECT_FALSE(sun->in_sky);
  // The same exposure and fixes again build nothing.
  env->lighting(json::object(), json::object());
  EXPECT_FALSE(env->grading);
  EXPECT_EQ(env->grades_built, 1);
}

TEST_F(EnvTest, PhonesGradeThroughAnEightBitTable) {
  auto format_of = [&](const Env& e) { return rs->texture_info(e.env().colour_correction); };
  const auto desk = format_of(*env);
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->format, TextureFormat::rgb32f);
  // The old Env goes before the new one is made. Assigning directly would construct the second
  // while the first was still set up on the same server.
  env.reset();
  env = std::make_unique<Env>(rs.get(), nullptr, true);
  const auto phone = format_of(*env);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->format, TextureFormat::rgba8);
  EXPECT_EQ(phone->type, TextureType::k3d);
  EXPECT_FALSE(phone->srgb);
  EXPECT_EQ(phone->width, 48);
  EXPECT_EQ(phone->height, 48);
  EXPECT_EQ(phone->depth, 48);
}

TEST_F(EnvTest, UnderWaterFogAndBack) {
  env->lighting({}, {{"Atmosphere", {{{"Density", 0.5}}}}});
  // Kept as a number, to compare with after the water has changed the environment.
  const float above = rs->world_environment(rs->main_world())->fog_density;
  // The factor 0.125 is the Density of 0.5 cubed, which makes the fog about 0.00236, far thinner
  // than the 0.03 under water.
  EXPECT_NEAR(above, 0.042f * 0.45f * 0.125f, 1e-6);
  env->wet(true);
  const Environment* e = rs->world_environment(rs->main_world());
  EXPECT_FLOAT_EQ(e->fog_density, 0.03f);
  EXPECT_FLOAT_EQ(e->fog_sky_affect, 1.0f);
  const auto edge = std::get<Float4>(rs->global_param("sky_edge"));
  EXPECT_FLOAT_EQ(edge.x, 0.004f);
  EXPECT_FLOAT_EQ(edge.z, 0.107f);
  env->wet(false);
  EXPECT_FLOAT_EQ(rs->world_environment(rs->main_world())->fog_density, above);
  EXPECT_FLOAT_EQ(rs->world_environment(rs->main_world())->fog_sky_affect, 0.0f);
}

TEST_F(EnvTest, CloudsNeedCoverDensityAndTheLevel) {
  // Looks the instance up again on each call, so it reports the state after the latest change.
  auto shown = [&] { return rs->instance(env->heap)->visible; };
  env->cloudy({{"Cover", 0.6}, {"Density", 0.5}});
  EXPECT_TRUE(shown());
  env->cloudy({{"Cover", 0}});
  EXPECT_FALSE(shown());
  // The cover would be enough to show clouds, so the flag alone hides them here. It is set back
  // below so that the last case tests only Enabled.
  env->lofty = false;
  env->cloudy({{"Cover", 0.6}});
  EXPECT_FALSE(shown());
  env->lofty = true;
  env->cloudy({{"Enabled", false}});
  EXPECT_FALSE(shown());
  EXPECT_TRUE(env->cloud.empty());
}

TEST_F(EnvTest, OcclusionIsWrittenOnlyWithinItsBounds) {
  // A strength of 3 is cut to 1, and full strength writes an intensity of 2.6.
  env->occlusion(3, true);
  EXPECT_FLOAT_EQ(env->ao_strength, 1);
  EXPECT_TRUE(rs->world_environment(rs->main_world())->ssao);
  EXPECT_FLOAT_EQ(rs->world_environment(rs->main_world())->ssao_intensity, 2.6f);
  env->occlusion(std::numeric_limits<float>::quiet_NaN(), false);
  EXPECT_FALSE(rs->world_environment(rs->main_world())->ssao);
  // The strength is valid and occlusion is asked for, so only the sample mode can be what keeps it
  // off.
  env->sample_mode = "no-ao";
  env->occlusion(1, true);
  EXPECT_FALSE(rs->world_environment(rs->main_world())->ssao);
}

TEST_F(EnvTest, SmallSunMovesAreNotApplied) {
  env->lighting({{"ClockTime", 12}}, {});
  const Vec3 before = env->stands;
  env->lighting({{"ClockTime", 12.01}}, {});  // 0.15°
  // Exact equality is meant: a skipped move leaves the stored direction untouched. The sun turns
  // 15° an hour, so the next step to 13 is large enough to apply.
  EXPECT_EQ(env->stands, before);
  env->lighting({{"ClockTime", 13}}, {});
  EXPECT_NE(env->stands, before);
}

}  // namespace
}  // namespace kiv
