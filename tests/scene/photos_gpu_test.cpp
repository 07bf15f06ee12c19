// The car photo tool run as a developer runs it, against kiv-testserver: every listed car with a
// model gets a 512 × 288 WebP picture named by its id, showing the car; a missing model is
// reported and skipped; an id that is not a number names no file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/image.h"
#include "support/gpu_shots.h"
#include "support/test_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PhotosGpu, EveryCarWithAModelIsPhotographedByItsId) {
  const fs::path root = fs::temp_directory_path() / ("kiv-photos-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "place");
  fs::create_directories(root / "home");
  std::ofstream(root / "place" / "cars.json")
      << R"([{"name": "ghost", "id": 77}, {"name": "van", "id": 1}, {"name": "sneaky", "id": "../../x"}])";
  fs::copy_file(fs::path(KIV_FIXTURES) / "sample" / "status.json", root / "place" / "status.json");
  TestServer server({"--place", (root / "place").string()});
  ASSERT_TRUE(server.started());

  const fs::path out = root / "out";
  const std::string cmd = "HOME=" + (root / "home").string() + " " + KIV_PHOTOS_BIN + " --server " + server.url() +
                          " --out " + out.string() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) said += buf;
  const int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("PHOTO missing ghost"), std::string::npos) << said;
  EXPECT_NE(said.find("PHOTO 1 van "), std::string::npos) << said;
  EXPECT_NE(said.find("PHOTO skipped \"sneaky\""), std::string::npos) << said;

  // Only the van's picture, named by its id, and nothing outside the folder.
  std::vector<std::string> names;
  ASSERT_TRUE(fs::is_directory(out));
  for (auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names, std::vector<std::string>{"1.webp"});
  EXPECT_FALSE(fs::exists(root / "x.webp"));

  const std::string webp = slurp(out / "1.webp");
  ASSERT_EQ(webp.substr(0, 4), "RIFF");
  auto img = ImageCodec::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()), 4);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 512);
  EXPECT_EQ(img->height, 288);
  // Written beside the other shots, to be looked at.
  fs::create_directories(test::shots_dir());
  const auto png = ImageCodec::encode_png(*img);
  std::ofstream(test::shots_dir() / "photo_van.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // The red car fills the middle of the picture.
  int red = 0;
  for (int y = 100; y < 190; ++y)
    for (int x = 180; x < 330; ++x) {
      const std::uint8_t* px = &img->pixels[(std::size_t(y) * 512 + x) * 4];
      if (px[0] > px[2] + 40 && px[0] > px[1] + 30) ++red;
    }
  EXPECT_GT(red, 1500) << "the van is in the picture";
  // Around it the background is see-through, so a car card shows its own backdrop there.
  for (auto [x, y] : {std::pair{2, 2}, std::pair{509, 2}, std::pair{2, 285}, std::pair{509, 285}})
    EXPECT_LT(img->pixels[(std::size_t(y) * 512 + x) * 4 + 3], 8) << x << "," << y;
  int solid = 0;
  for (int y = 100; y < 190; ++y)
    for (int x = 180; x < 330; ++x) solid += img->pixels[(std::size_t(y) * 512 + x) * 4 + 3] > 247;
  EXPECT_GT(solid, 1500) << "the car itself is opaque";
  // Multisampled: the red body's edge pixels are partly covered (the glass is see-through
  // anyway, so only red pixels count).
  int partial = 0;
  for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
    const std::uint8_t* px = &img->pixels[i];
    partial += px[3] > 24 && px[3] < 230 && px[0] > px[2] + 40;
  }
  EXPECT_GT(partial, 100) << "smoothed edges";
  fs::remove_all(root);
}

}  // namespace
}  // namespace kiv
