// Quality levels and the adaptive render scale, with the system, the adapter, the display and the
// measured GPU time injected.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "assets.h"
#include "core/settings.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/lamps.h"
#include "scene/tree_.h"
#include "world/grass.h"
#include "world/mirror.h"
#include "world/view.h"
#include "world/world.h"

namespace kiv {
namespace {

class Quality : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    Files::remove(Settings::path());
    Settings::reset();
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    rs->viewport_set_size(rs->main_viewport(), 1280, 720);
    Settings::probe.render = [this] { return rs.get(); };
    Settings::probe.os = [this] { return os; };
    Settings::probe.adapter = [this] { return adapter; };
    Settings::probe.gpu_ms = [this] { return gpu_ms; };
    Settings::probe.refresh = [] { return 60.0; };
    Settings::probe.screen_scale = [] { return 1.0f; };
  }
  void TearDown() override {
    Settings::reset();
    Files::remove(Settings::path());
    log::set_quiet(false);
  }
  float scale() const { return rs->viewport_render_scale(rs->main_viewport()); }
  ViewQuality view() const { return rs->viewport_quality(rs->main_viewport()); }
  // Runs the adaptive step for `seconds` of 60 frames a second.
  void run(double seconds) {
    for (int i = 0; i < int(seconds * 60); ++i) Settings::fit(1.0 / 60);
  }

  std::unique_ptr<RenderServer> rs;
  std::string os = "linux";
  std::string adapter = "AMD Radeon RX 6800";
  double gpu_ms = 0;
};

TEST_F(Quality, NamesAndLabels) {
  struct Case {
    const char* text;
    int level;
  };
  for (const Case& c : {Case{"low", 1}, Case{"medium", 4}, Case{"high", 7}, Case{"ultra", 9}, Case{"1", 0},
                        Case{"10", 9}, Case{"11", 7}, Case{"0", 7}, Case{"auto", 7}, Case{"", 7}})
    EXPECT_EQ(Settings::parse_quality(c.text), c.level) << c.text;
  EXPECT_EQ(Settings::tag(0), "1 (low)");
  EXPECT_EQ(Settings::tag(4), "5 (medium)");
  EXPECT_EQ(Settings::tag(12), "10 (ultra)");
}

TEST_F(Quality, FirstLevelBySystemAndAdapter) {
  struct Case {
    const char* os;
    const char* adapter;
    int level;
  };
  for (const Case& c : {Case{"macos", "Intel Iris", 7}, Case{"linux", "Mesa Intel(R) UHD Graphics 620", 2},
                        Case{"linux", "NVIDIA GeForce RTX 3060", 7},
                        Case{"windows", "Intel(R) Iris(R) Xe", 2}, Case{"windows", "NVIDIA GeForce", 7},
                        // Software rasterisers draw on the processor: the lowest level everywhere.
                        Case{"linux", "llvmpipe (LLVM 15.0.6, 256 bits)", 0}, Case{"linux", "softpipe", 0},
                        Case{"linux", "Mesa swrast", 0}, Case{"windows", "Google SwiftShader", 0},
                        Case{"macos", "Software Rasterizer", 0}}) {
    os = c.os;
    adapter = c.adapter;
    EXPECT_EQ(Settings::first(), c.level) << c.os << " " << c.adapter;
  }
  // Windows reads the level it found before, clamped; a value that is no number is the default.
  os = "windows";
  adapter = "NVIDIA GeForce";
  ConfigFile cfg;
  cfg.set("auto", "level10", 5.0);
  ASSERT_TRUE(cfg.save(Settings::path()));
  EXPECT_EQ(Settings::first(), 5);
  cfg.set("auto", "level10", 42.0);
  ASSERT_TRUE(cfg.save(Settings::path()));
  EXPECT_EQ(Settings::first(), 8);
  cfg.set("auto", "level10", std::string("x"));
  ASSERT_TRUE(cfg.save(Settings::path()));
  EXPECT_EQ(Settings::first(), 7);
  // A software rasteriser starts at the lowest level whatever an earlier run found.
  cfg.set("auto", "level10", 6.0);
  ASSERT_TRUE(cfg.save(Settings::path()));
  adapter = "Google SwiftShader";
  EXPECT_EQ(Settings::first(), 0);
}

TEST_F(Quality, LevelsSetTheViewAndTheShadows) {
  struct Case {
    int level;
    Msaa msaa;
    bool fxaa;
    int aniso;
    int atlas;
    SoftShadows soft;
  };
  for (const Case& c : {Case{0, Msaa::off, false, 4, 1024, SoftShadows::hard},
                        Case{1, Msaa::off, true, 4, 2048, SoftShadows::hard},
                        Case{4, Msaa::x2, false, 8, 2048, SoftShadows::very_low},
                        Case{9, Msaa::x2, false, 16, 4096, SoftShadows::medium}}) {
    Settings::level = c.level;
    Settings::draw();
    EXPECT_EQ(view().msaa, c.msaa) << c.level;
    EXPECT_EQ(view().fxaa, c.fxaa) << c.level;
    EXPECT_EQ(view().anisotropy, c.aniso) << c.level;
    EXPECT_EQ(rs->shadow_quality().directional_atlas, c.atlas) << c.level;
    EXPECT_EQ(rs->shadow_quality().soft, c.soft) << c.level;
    // The two lowest levels leave out glow and refresh the sky's light only now and then.
    EXPECT_EQ(view().glow, c.level >= 2) << c.level;
    EXPECT_EQ(view().sky_light_every, c.level >= 2 ? 1 : 30) << c.level;
    EXPECT_FLOAT_EQ(view().sharpness, 0.1f);
  }
  // A high-density display: no multisampling, FXAA from level 2 up.
  Settings::probe.screen_scale = [] { return 2.0f; };
  Settings::level = 5;
  Settings::draw();
  EXPECT_EQ(view().msaa, Msaa::off);
  EXPECT_TRUE(view().fxaa);
}

TEST_F(Quality, SoftLeavesFromLevelNineWithFourSamplesOffPhones) {
  struct Case {
    int level, samples;
    bool phone, soft;
  };
  for (const Case& c : {Case{8, 4, false, true}, Case{9, 8, false, true}, Case{7, 8, false, false},
                        Case{9, 2, false, false}, Case{8, 0, false, false}, Case{9, 4, true, false}})
    EXPECT_EQ(Settings::soft_leaves_at(c.level, c.samples, c.phone), c.soft)
        << c.level << " " << c.samples << " " << c.phone;
}

TEST_F(Quality, ASoftwareRasteriserSamplesPlainlyAndScalesTheLowestLevelBilinearly) {
  Settings::scaling = Upscale::edges;
  for (int level : {0, 1, 7}) {
    Settings::level = level;
    Settings::draw();
    EXPECT_EQ(view().upscale, Upscale::edges) << level;
    EXPECT_GT(view().anisotropy, 1) << level;
  }
  adapter = "llvmpipe (LLVM 15.0.6, 256 bits)";
  for (int level : {0, 1, 7}) {
    Settings::level = level;
    Settings::draw();
    EXPECT_EQ(view().upscale, level == 0 ? Upscale::bilinear : Upscale::edges) << level;
    EXPECT_EQ(view().anisotropy, 1) << level;
  }
  // Phones keep their bilinear upscale at every level.
  Settings::scaling = Upscale::bilinear;
  adapter = "Adreno (TM) 650";
  Settings::level = 5;
  Settings::draw();
  EXPECT_EQ(view().upscale, Upscale::bilinear);
}

TEST_F(Quality, TheGrassTierFollowsTheLevelUnlessGrassIsOff) {
  World world;
  ASSERT_NE(world.grass, nullptr);
  Settings::probe.world = [&] { return &world; };
  for (int level : {0, 4, 9}) {
    Settings::level = level;
    Settings::draw();
    EXPECT_EQ(world.grass->tier, level);
  }
  // Switching grass off re-applies the levels at once and sends -1; on again brings the level back.
  Settings::level = 5;
  Settings::put("grass", std::string("off"));
  EXPECT_EQ(world.grass->tier, -1);
  Settings::level = 8;
  Settings::draw();
  EXPECT_EQ(world.grass->tier, -1);
  Settings::put("grass", std::string("on"));
  EXPECT_EQ(world.grass->tier, 8);
  Settings::probe.world = {};
}

TEST_F(Quality, IndoorReflectionsFromLevelThreeOn) {
  Assets::render = rs.get();
  {
    World world;
    ASSERT_NE(world.mirror, nullptr);
    Settings::probe.world = [&] { return &world; };
    for (int level : {0, 1, 2, 9, 1}) {
      Settings::level = level;
      Settings::draw();
      EXPECT_EQ(world.mirror->on(), level >= 2) << level;
    }
    Settings::probe.world = {};
  }
  Assets::render = nullptr;
}

TEST_F(Quality, FixedResolutionAndTheDetailBias) {
  Settings::v["resolution"] = std::string("75");
  Settings::apply_quality(true);
  EXPECT_FLOAT_EQ(scale(), 0.75f);
  EXPECT_NEAR(view().mip_bias, -0.415f, 1e-3);
  Settings::v["resolution"] = std::string("100");
  Settings::apply_quality(false);
  EXPECT_FLOAT_EQ(view().mip_bias, 0);
}

TEST_F(Quality, WideViewsNeverRenderAboveTheirCap) {
  rs->viewport_set_size(rs->main_viewport(), 3000, 1200);
  Settings::apply_quality(true);
  EXPECT_NEAR(scale(), 2560.0f / 3000, 1e-4);
  gpu_ms = 1;  // a very light load asks for more, but the top holds
  run(10);
  EXPECT_LE(scale(), 2560.0f / 3000 + 1e-4);
}

TEST_F(Quality, SlowGpuLowersTheScaleThenTheLevel) {
  Settings::v["quality"] = std::string("auto");
  Settings::apply_quality(true);
  ASSERT_EQ(Settings::level, 7);
  gpu_ms = 30;  // more than twice the 13.67 ms target at 60 frames a second
  run(1.0);
  EXPECT_LT(scale(), 1.0f);
  run(6);
  // Down toward the floor of level index 2 and up (0.75), where the 5 % hysteresis stops it.
  EXPECT_GE(scale(), 0.75f);
  EXPECT_LE(scale(), 0.82f);
  run(4);
  EXPECT_LT(Settings::level, 7);  // then steps down
  EXPECT_EQ(Settings::loose, 0);
}

TEST_F(Quality, LowLevelsMayFallFurtherAndFixedScalesNeverStepUp) {
  Settings::v["quality"] = std::string("2");
  Settings::apply_quality(true);
  gpu_ms = 60;
  run(20);
  EXPECT_GE(scale(), 0.55f);
  EXPECT_LT(scale(), 0.58f);  // below the 0.75 floor of the higher levels
  // A fixed 75 % with a light load: the level never steps up, as the scale stays below 0.96.
  Settings::reset();
  SetUp();
  Settings::v["quality"] = std::string("auto");
  Settings::v["resolution"] = std::string("75");
  Settings::apply_quality(true);
  const int before = Settings::level;
  gpu_ms = 2;
  run(30);
  EXPECT_EQ(Settings::level, before);
}

TEST_F(Quality, FramesOfSecondsStepDownEveryOtherEvaluationToTheLowestLevel) {
  // Six-second frames at level index 7, as a software rasteriser draws the higher levels: the
  // scale cannot help, and five evaluations a level would take minutes.
  Settings::v["quality"] = std::string("auto");
  Settings::apply_quality(true);
  ASSERT_EQ(Settings::level, 7);
  gpu_ms = 6000;
  int frames = 0;
  while (Settings::level > 0 && frames < 100) {
    Settings::fit(6.0);
    ++frames;
  }
  EXPECT_EQ(Settings::level, 0);
  EXPECT_EQ(frames, 14);  // two evaluations a level, each one frame
  // The lowest level holds, however heavy the load.
  for (int i = 0; i < 10; ++i) Settings::fit(6.0);
  EXPECT_EQ(Settings::level, 0);
}

TEST_F(Quality, HeavyStepsStopWhereTheLoadMeetsTheAim) {
  Settings::v["quality"] = std::string("auto");
  Settings::apply_quality(true);
  // Ten times the target down to index 4, under it from index 3 on.
  Settings::probe.gpu_ms = [] { return Settings::level >= 4 ? 140.0 : 10.0; };
  for (int i = 0; i < 8; ++i) Settings::fit(1.0);  // one evaluation a frame
  EXPECT_EQ(Settings::level, 3);
  for (int i = 0; i < 30; ++i) Settings::fit(1.0);
  EXPECT_EQ(Settings::level, 3);
  // A fixed quality never steps, however heavy.
  Settings::v["quality"] = std::string("8");
  Settings::apply_quality(true);
  for (int i = 0; i < 10; ++i) Settings::fit(1.0);
  EXPECT_EQ(Settings::level, 7);
}

TEST_F(Quality, LightTierAndViewportFramesFollowTheRunningLevel) {
  Settings::v["quality"] = std::string("auto");
  Tree_ tree;
  tree.apply(
      nlohmann::json::parse(R"([["new", 10, "ViewportFrame", null, {}], ["new", 11, "Part", 10, {}]])"));
  Settings::probe.tree = [&] { return &tree; };
  Settings::level = 2;
  Settings::draw();
  EXPECT_EQ(Lamps::quality, 2);
  // A view made while "auto" runs at index 2 takes the running level, not the stored text.
  View* v = tree.open(10);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->samples, 0);
  for (int level : {6, 3, 4, 0}) {
    Settings::level = level;
    Settings::draw();
    EXPECT_EQ(Lamps::quality, level);
    EXPECT_EQ(v->samples, level <= 3 ? 0 : 2) << level;
  }
  // An automatic step re-applies both.
  Settings::level = 6;
  Settings::step_level(-1);
  EXPECT_EQ(Lamps::quality, 5);
  EXPECT_EQ(v->samples, 2);
  Settings::step_level(-1);
  Settings::step_level(-1);
  EXPECT_EQ(v->samples, 0);
  Settings::probe.tree = {};
  tree.clear();
  Lamps::quality = 7;
}

TEST_F(Quality, WindowsStoresTheFoundLevelOnceAndKeepsTheRunningOne) {
  os = "windows";
  Settings::level = 5;
  Settings::step_level(-1);
  EXPECT_EQ(Settings::level, 5);
  ConfigFile cfg;
  ASSERT_TRUE(cfg.load(Settings::path()));
  auto v = cfg.value("auto", "level10");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<double>(*v), 4.0);
  EXPECT_EQ(Settings::first(), 4);
  // A settings file that cannot be read is never written over.
  ASSERT_TRUE(Files::write_atomic(Settings::path(), std::string("\x01\x02[[[ not a config")));
  Settings::step_level(-1);
  const auto after = Files::read(Settings::path());
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::string("\x01\x02[[[ not a config"));
}

TEST_F(Quality, NoMeasuredGpuTimeNoStep) {
  gpu_ms = 0;
  run(5);
  EXPECT_FLOAT_EQ(scale(), 1.0f);
  EXPECT_EQ(Settings::gpu, 0);
}

TEST_F(Quality, AimNeverZero) {
  Settings::probe.refresh = [] { return 0.0; };
  EXPECT_DOUBLE_EQ(Settings::aim(), 60);
  Settings::probe.refresh = [] { return 144.0; };
  Settings::v["fps"] = std::string("60");
  EXPECT_DOUBLE_EQ(Settings::aim(), 60);
  Settings::v["fps"] = std::string("screen");
  EXPECT_DOUBLE_EQ(Settings::aim(), 144);
  Settings::probe.refresh = [] { return 60.0; };
  Settings::v["fps"] = std::string("120");
  EXPECT_DOUBLE_EQ(Settings::aim(), 60);
  Settings::v["fps"] = std::string("0");
  EXPECT_GT(Settings::aim(), 0);
}

}  // namespace
}  // namespace kiv
