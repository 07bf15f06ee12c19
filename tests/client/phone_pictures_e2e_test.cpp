// The phone map's picture arrays fetched from a test server's "/phone/" files by a joined client:
// one array per listed row, in row order, each with the row's layers and edge, a row that cannot
// be read holding its place as none; and the cell baker's own picture file reads as listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "assets.h"
#include "phone.h"
#include "phone_pictures.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "platform/temp_dir.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Joins a client to a test server, fetches the picture index through the client's own asset path,
// hands it to the picture loader and compares the resulting textures with the index rows. Both
// fetching helpers start a coroutine and then run frames until it has stored its result, so a test
// calls them only after start() and the hello. The textures are the caller's to release, so the
// tests free them once checked.
class PhonePicturesE2e : public JoinedClient {
 protected:
  // The arrays pictures_of makes for `index`, frames running meanwhile.
  std::optional<std::vector<TextureId>> arrays(json index) {
    std::optional<std::vector<TextureId>> got;
    // The lambda captures nothing and takes its data as parameters: those are kept in the
    // coroutine's own frame, while captures would go with the temporary lambda, before the awaited
    // job is done.
    spawn([](json idx, std::optional<std::vector<TextureId>>* out) -> Task<void> {
      auto job = Phone::pictures_of(std::move(idx));
      *out = co_await job;
    }(std::move(index), &got));
    frames_until([&] { return got.has_value(); }, std::chrono::seconds(10));
    return got;
  }
  json index_of_server() {
    std::optional<std::string> text;
    spawn([](std::optional<std::string>* out) -> Task<void> {
      *out = co_await Assets::file("/phone/index.json");
    }(&text));
    frames_until([&] { return text.has_value(); }, std::chrono::seconds(10));
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw, and
    // the callers' checks then fail on it.
    return json::parse(text.value_or(""), nullptr, false);
  }
  static void write(const fs::path& file, std::size_t bytes, char fill) {
    std::ofstream(file, std::ios::binary) << std::string(bytes, fill);
  }
};

TEST_F(PhonePicturesE2e, ArraysComeInRowOrderWithTheirLayersAndEdge) {
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  fs::create_directories(place / "phone");
  // Two files of other layer counts, edges and formats, and rows that cannot be read between them.
  write(place / "phone" / "ground.bin", 3 * PhonePictures::chain_bytes(PhonePictures::RGBA8, 8), char(200));
  // An ASTC layer of edge 16 has levels of 16, 4, 1, 1 and 1 blocks, so 23 blocks of 16 bytes: 368
  // bytes a layer, 736 for both. The fill does not matter, as only shape and format are checked.
  write(place / "phone" / "leaves.bin", 2 * PhonePictures::chain_bytes(PhonePictures::ASTC_4X4, 16), char(0));
  // A row is file name, layer count, edge and format. Rows of four items stay JSON arrays;
  // nlohmann makes an object only of a list whose items are all pairs starting with a string. The
  // second row's name points out of the phone folder and the third names a file that is not
  // written.
  const json index = {{"side", 128},
                      {"cells", json::object()},
                      {"pictures",
                       {{"ground.bin", 3, 8, PhonePictures::RGBA8},
                        {"../status.json", 1, 4, PhonePictures::RGBA8},
                        {"missing.bin", 1, 4, PhonePictures::RGBA8},
                        {"leaves.bin", 2, 16, PhonePictures::ASTC_4X4}}}};
  std::ofstream(place / "phone" / "index.json") << index.dump();
  TestServer server({"--place", place.path().string()});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return main()->hello; }, std::chrono::seconds(20)));

  const json served = index_of_server();
  ASSERT_EQ(served, index) << "the place's own cells are served";
  auto got = arrays(served);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 4u);
  RenderServer* rs = Engine::render();
  ASSERT_NE(rs, nullptr);
  struct Want {
    int layers, edge;
  };
  const std::optional<Want> want[] = {Want{3, 8}, std::nullopt, std::nullopt, Want{2, 16}};
  for (std::size_t k = 0; k < 4; ++k) {
    if (!want[k]) {
      EXPECT_EQ((*got)[k], TextureId::none) << "row " << k;
      continue;
    }
    auto info = rs->texture_info((*got)[k]);
    ASSERT_TRUE(info) << "row " << k;
    EXPECT_EQ(info->type, TextureType::array);
    EXPECT_EQ(info->depth, want[k]->layers) << "row " << k;
    EXPECT_EQ(info->width, want[k]->edge) << "row " << k;
    EXPECT_EQ(info->height, want[k]->edge) << "row " << k;
    EXPECT_EQ(info->format, TextureFormat::rgba8) << "row " << k << ": ASTC is made plain";
  }
  // The rows that could not be read hold none and have no texture to free.
  for (TextureId t : *got)
    if (t != TextureId::none) rs->texture_free(t);
}

TEST_F(PhonePicturesE2e, TheBakedPictureFileReadsAsTheIndexListsIt) {
  TestServer server({"--cells"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return main()->hello; }, std::chrono::seconds(20)));
  const json index = index_of_server();
  // A discarded parse result is no object, so a failed fetch stops here, before any key is looked
  // up.
  ASSERT_TRUE(index.is_object());
  ASSERT_TRUE(index["pictures"].is_array());
  auto got = arrays(index);
  ASSERT_TRUE(got);
  // Equal lengths let one k index both the textures and the rows below.
  ASSERT_EQ(got->size(), index["pictures"].size());
  RenderServer* rs = Engine::render();
  for (std::size_t k = 0; k < got->size(); ++k) {
    auto info = rs->texture_info((*got)[k]);
    ASSERT_TRUE(info) << "row " << k;
    // Items 1 and 2 of a row are its layer count, which an array texture reports as depth, and its
    // edge.
    EXPECT_EQ(info->depth, index["pictures"][k][1].get<int>());
    EXPECT_EQ(info->width, index["pictures"][k][2].get<int>());
    rs->texture_free((*got)[k]);
  }
}

}  // namespace
}  // namespace kiv
