// The render comparison job over the sample town, drawn offscreen through Mesa: a job of two
// cameras (the first picture and one view, each with replicated parts of its own on top of the
// town) writes its pictures and its numbers, and the numbers are those of the pictures it wrote:
// the point colours are the means of the squares round them, the view's figures those of its
// grid against the reference picture. The pictures go to gpu-shots/light/ in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <variant>

#include "../../tools/testserver/town.h"
#include "dev/light_job.h"
#include "dev/light_run.h"
#include "platform/files.h"
#include "platform/image.h"
#include "scene/tree_.h"
#include "support/town_gpu.h"

namespace kiv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class LightGpu : public test::TownGpu {
 protected:
  void light() {
    Environment env = plain_environment({0.35f, 0.55f, 0.9f});
    env.ambient_energy = 0.4f;
    rs_->world_set_environment(rs_->main_world(), env);
    Light sun;
    sun.type = LightType::directional;
    sun.transform = Transform3D::looking_at({0, 0, 0}, -Vec3{-0.4f, 0.8f, 0.45f}.normalized(), {0, 1, 0});
    sun.energy = 1;
    rs_->light_create(rs_->main_world(), sun);
  }
  static Image png(const fs::path& file) {
    auto bytes = Files::read(file);
    if (!bytes) return {};
    auto im = ImageCodec::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        4);
    return im ? *im : Image{};
  }
  static const std::uint8_t* px(const Image& im, int x, int y) {
    return &im.pixels[(std::size_t(y) * std::size_t(im.width) + std::size_t(x)) * 4];
  }
};

json block(std::int64_t id, double x, double z, double r, double g, double b) {
  return json::array({"new",
                      id,
                      "Part",
                      1,
                      {{"Name", "Block" + std::to_string(id)},
                       {"Anchored", true},
                       {"CFrame", {"cf", x, 8, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
                       {"Size", {"v3", 16, 16, 16}},
                       {"Color", {"c3", r, g, b}}}});
}

TEST_F(LightGpu, ATwoCameraJobOfTheTownWritesTheNumbersOfItsPictures) {
  const auto town = testserver::Town::make();
  light();
  stream_in(town.head, town.bin);
  light();
  auto* dm = tree->root()->add<Tree_>();
  dm->world = world.get();
  dm->render = rs_.get();

  const fs::path dir = test::shots_folder() / "light";
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int W = 160, H = 120;
  // The reference of the view: a flat grey picture, as if rendered elsewhere.
  Image studio{W, H, 4, {}};
  for (int i = 0; i < W * H; ++i)
    for (int v : {128, 128, 128, 255}) studio.pixels.push_back(std::uint8_t(v));
  auto studio_png = ImageCodec::encode_png(studio);
  std::ofstream(dir / "side-studio.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(studio_png.data()), std::streamsize(studio_png.size()));

  // A red block on the plaza, seen from above and to the south; then a blue one beside it, seen
  // from the east.
  const json job_file = {{"host", "http://127.0.0.1:9"},
                         {"size", {W, H}},
                         {"fov", 60},
                         {"camera", {0, 60, 90, 0, 8, 0}},
                         {"ops", json::array({block(701, 0, 0, 1, 0, 0)})},
                         {"out", "first"},
                         {"points", {{"block", {80, 60}}, {"corner", {0, 0}}, {"sky", {80, 2}}}},
                         {"views", json::array({{{"name", "side"},
                                                 {"ops", json::array({block(702, 0, -30, 0, 0, 1)})},
                                                 {"camera", {90, 40, -15, 0, 8, -15}},
                                                 {"file", "side"}}})}};
  auto read = LightJob::read(job_file.dump(), dir);
  ASSERT_TRUE(std::holds_alternative<LightJob>(read)) << std::get<std::string>(read);

  int status = -1;
  spawn([](LightJob job, LightRun::Scene scene, int* out) -> Task<void> {
    auto run = LightRun::render(std::move(job), scene);
    *out = co_await run;
  }(std::get<LightJob>(read), LightRun::Scene{rs_.get(), dm, tree.get()}, &status));
  // Frames of a second each: the job's waits pass in a few frames.
  for (int i = 0; i < 60 && status < 0; ++i) {
    Loop::run_pending();
    tree->frame(1.0);
    rs_->draw();
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dm->all.size(), 2u);

  const Image first = png(dir / "first.png"), ours = png(dir / "side-ours.png");
  ASSERT_EQ(first.width, W);
  ASSERT_EQ(first.height, H);
  ASSERT_EQ(ours.width, W);
  auto text = Files::read(dir / "first.json");
  ASSERT_TRUE(text);
  const json result = json::parse(*text);

  // Each point: the rounded mean of the 5 x 5 square round it, as far as it lies in the picture.
  for (const char* name : {"block", "corner", "sky"}) {
    const auto at = job_file["points"][name];
    const int cx = at[0], cy = at[1];
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = cy - 2; y <= cy + 2; ++y)
      for (int x = cx - 2; x <= cx + 2; ++x)
        if (x >= 0 && y >= 0 && x < W && y < H) {
          for (int k = 0; k < 3; ++k) sum[k] += px(first, x, y)[k];
          ++n;
        }
    ASSERT_TRUE(result.contains(name)) << result.dump();
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(result[name][k].get<int>(), int(std::lround(sum[k] / n))) << name << k;
  }
  // What the pictures show: the red block in the middle, the sky at the top, and in the view the
  // blue block that its ops added.
  const json& block = result["block"];
  EXPECT_GT(block[0].get<int>(), block[1].get<int>() + 60) << block.dump();
  EXPECT_GT(block[0].get<int>(), block[2].get<int>() + 60) << block.dump();
  EXPECT_GT(result["sky"][2].get<int>(), result["sky"][0].get<int>()) << result["sky"].dump();
  int blue = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint8_t* p = px(ours, x, y);
      blue += p[2] > p[0] + 60 && p[2] > p[1] + 40 && p[0] < 60;
    }
  EXPECT_GT(blue, 200) << "the view's own block shows";

  // The view against its reference, over the grid of 24 units.
  double diff = 0, ref = 0, own = 0;
  int n = 0;
  for (int y = 20; y < H - 10; y += 24)
    for (int x = 10; x < W - 10; x += 24) {
      const std::uint8_t* a = px(ours, x, y);
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += std::pow((a[k] - 128) / 255.0, 2);
      diff += std::sqrt(d2) * 255;
      ref += 128;
      own += 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
      ++n;
    }
  ASSERT_TRUE(result.contains("views")) << result.dump();
  const json& side = result["views"]["side"];
  ASSERT_EQ(side.size(), 3u);
  EXPECT_NEAR(side[0].get<double>(), diff / n, 1e-6);
  EXPECT_NEAR(side[1].get<double>(), ref / n, 1e-6);
  EXPECT_NEAR(side[2].get<double>(), own / n, 1e-6);
  EXPECT_GT(side[0].get<double>(), 1) << "the view differs from the flat reference";
}

}  // namespace
}  // namespace kiv
