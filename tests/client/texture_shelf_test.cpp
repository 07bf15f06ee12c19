// Textures through the content layer: a user folder with a content store serving from its cache,
// the null renderer keeping the textures as data, and a stand-in packer. Covers the shelf across
// runs, refused shelf files, sources without a single content id, KIV_PLAIN, packing later in
// idle time and flattening over a colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "native/bc7_decode.h"
#include "packed_shelf.h"
#include "platform/image.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "stand_in_packer.h"
#include "store_fixture.h"
#include "texture_asset.h"
#include "textures.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kNowhere = "http://127.0.0.1:1";

std::string png(int w, int h, int channels, std::uint8_t alpha = 255) {
  Image im{w, h, channels, {}};
  for (int p = 0; p < w * h; ++p) {
    const std::uint8_t px[4] = {10, 200, static_cast<std::uint8_t>(p % 256), alpha};
    im.pixels.insert(im.pixels.end(), px, px + channels);
  }
  auto b = ImageCodec::encode_png(im);
  return {b.begin(), b.end()};
}

class TextureShelfTest : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ::unsetenv("KIV_PLAIN");
    auto backend = std::make_unique<NullBackend>();
    backend->set_supported(TextureFormat::bc7, true);
    rs = std::make_unique<RenderServer>(std::move(backend));
    Assets::render = rs.get();
    TexturePacker::stand_in = [this] { return packer; };
    fresh_run();
    Assets::hurry = false;
  }
  void TearDown() override {
    Tasks::cancel_all();
    Assets::leave();
    Assets::lost.clear();
    Assets::waiting.clear();
    Textures::restart();
    TexturePacker::stand_in = {};
    ::unsetenv("KIV_PLAIN");
    StoreFixture::TearDown();
    Store::list.clear();
    Assets::render = nullptr;
    rs.reset();
  }
  // A new program start whose store has lost this source, so that only the shelf can serve it.
  bool next_run_without(const std::string& store_name) {
    stop();
    fresh_run();
    fs::remove(user / "store" / ids[store_name]);
    start();
    return open(kNowhere, version);
  }
  // What a new program start over the same user folder begins with.
  void fresh_run() {
    Assets::leave();
    Assets::lost.clear();
    Textures::restart();
  }
  // A store over a cached file list of these sources.
  void serve(const std::map<std::string, std::string>& files) {
    json list = json::object();
    for (const auto& [name, bytes] : files) {
      list[name] = json::array({cache(bytes), bytes.size()});
      ids[name] = Store::hash_of(bytes);
    }
    version = cache(list.dump());
    start();
    ASSERT_TRUE(open(kNowhere, version));
  }
  std::shared_ptr<TextureAsset> texture(const std::string& name, bool holes = false, double d = Assets::FAR) {
    return run(Assets::texture(name, holes, d)).value_or(nullptr);
  }
  fs::path shelf_file(const std::string& store_name, const std::string& kind) {
    return user / "packed" / PackedShelf::name(ids.at(store_name), kind, false);
  }
  TextureData info(const std::shared_ptr<TextureAsset>& t) {
    return rs->texture_info(t->id).value_or(TextureData{});
  }

  std::unique_ptr<RenderServer> rs;
  std::shared_ptr<StandInPacker> packer = std::make_shared<StandInPacker>();
  std::map<std::string, std::string> ids;
  std::string version;
};

TEST_F(TextureShelfTest, APackedTextureIsShelvedAndReadBackInTheNextRun) {
  serve({{"asset/55", png(64, 64, 4)}});
  auto t = texture("55");
  ASSERT_TRUE(t);
  EXPECT_EQ(info(t).format, TextureFormat::bc7);
  EXPECT_FALSE(t->solid);
  EXPECT_EQ(packer->calls, 1);
  const fs::path f = shelf_file("asset/55", "t");
  ASSERT_TRUE(fs::exists(f));
  EXPECT_TRUE(Textures::shelf.contains(f.filename().string()));

  // The next run: the source is gone from the cache and cannot be fetched, so only the shelf
  // can serve it, and nothing is packed again.
  t.reset();
  ASSERT_TRUE(next_run_without("asset/55"));
  auto again = texture("55");
  ASSERT_TRUE(again);
  EXPECT_EQ(info(again).format, TextureFormat::bc7);
  EXPECT_EQ(info(again).width, 64);
  EXPECT_EQ(packer->calls, 1);
}

TEST_F(TextureShelfTest, ARefusedShelfFileIsCookedAndShelvedAgain) {
  const std::string source = png(64, 64, 3);
  serve({{"asset/9", source}});
  ASSERT_TRUE(texture("9", true));
  const fs::path f = shelf_file("asset/9", "g");
  ASSERT_TRUE(fs::exists(f));
  // Header length 201: one more than a shelf file may have.
  std::string file = file_of(f);
  file[0] = static_cast<char>(201);
  file[1] = file[2] = file[3] = 0;
  std::ofstream(f, std::ios::binary | std::ios::trunc) << file;

  fresh_run();
  auto t = texture("9", true);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->solid);  // kept through the shelf and through the cooking
  EXPECT_EQ(packer->calls, 2);
  EXPECT_TRUE(PackedShelf::decode(file_of(f)));
}

TEST_F(TextureShelfTest, ShelfNamesNeedOneContentIdAndPacking) {
  serve({{"asset/1", png(64, 64, 4)}});
  const std::string id = ids["asset/1"];
  Store::list.entries["asset/multi"] = FileList::Entry{id, 200, {{0, 100, id}, {100, 100, id}}};
  EXPECT_EQ(Textures::place_of("asset/1", "t"), id + "t3");
  EXPECT_EQ(Textures::place_of("asset/1", "o00ff00ff"), id + "o00ff00ff3");
  EXPECT_EQ(Textures::place_of("asset/multi", "t"), "");
  EXPECT_EQ(Textures::place_of("asset/unlisted", "t"), "");
  EXPECT_TRUE(fs::is_directory(user / "packed"));

  // Any non-empty KIV_PLAIN: nothing is packed and no shelf names are made.
  fresh_run();
  ::setenv("KIV_PLAIN", "0", 1);
  EXPECT_FALSE(Assets::can_pack());
  EXPECT_EQ(Textures::place_of("asset/1", "t"), "");
  auto t = texture("1");
  ASSERT_TRUE(t);
  EXPECT_EQ(info(t).format, TextureFormat::rgba8);
  EXPECT_EQ(packer->calls, 0);
  EXPECT_FALSE(fs::exists(shelf_file("asset/1", "t")));

  // Without a packer (this build's own state) packing is off too.
  ::unsetenv("KIV_PLAIN");
  fresh_run();
  TexturePacker::stand_in = [] { return std::shared_ptr<TexturePacker>(); };
  EXPECT_FALSE(Assets::can_pack());
}

TEST_F(TextureShelfTest, NearTexturesAreShownPlainWhileLoadingAndPackedInIdleTime) {
  serve({{"asset/66", png(66, 66, 4)}, {"asset/67", png(66, 66, 4, 200)}});
  Assets::hurry = true;
  auto t = texture("66", false, 10.0);
  auto far = texture("67", false, Assets::FAR);
  ASSERT_TRUE(t);
  ASSERT_TRUE(far);
  // The near one came unpacked at its own size; the far one was packed at once.
  EXPECT_EQ(info(t).format, TextureFormat::rgba8);
  EXPECT_EQ(info(t).width, 66);
  EXPECT_EQ(info(far).format, TextureFormat::bc7);
  ASSERT_EQ(Textures::later.size(), 1u);
  EXPECT_FALSE(fs::exists(shelf_file("asset/66", "t")));
  // Still loading: nothing is packed.
  for (int i = 0; i < 5; ++i) tree->frame(0.016);
  EXPECT_EQ(Textures::later.size(), 1u);

  Assets::hurry = false;
  const TextureId id = t->id;
  ASSERT_TRUE(frames_until([&] { return info(t).format == TextureFormat::bc7 && !Textures::packing; }));
  EXPECT_EQ(t->id, id);  // replaced in place: every holder sees the packed one
  EXPECT_EQ(info(t).width, 68);
  EXPECT_TRUE(Textures::later.empty());
  EXPECT_TRUE(fs::exists(shelf_file("asset/66", "t")));
  EXPECT_TRUE(Textures::shelf.contains(shelf_file("asset/66", "t").filename().string()));

  // A new game forgets what waits to be packed.
  Assets::hurry = true;
  Assets::loaded.erase("t66");
  fs::remove(shelf_file("asset/66", "t"));
  Textures::shelf.clear();
  ASSERT_TRUE(texture("66", false, 10.0));
  EXPECT_EQ(Textures::later.size(), 1u);
  Assets::leave();
  EXPECT_TRUE(Textures::later.empty());
}

TEST_F(TextureShelfTest, FlatteningAnswersOpaqueTexturesThemselves) {
  serve({{"asset/3", png(8, 8, 3)}, {"asset/4", png(8, 8, 4, 0)}});
  auto opaque = texture("3");
  ASSERT_TRUE(opaque);
  auto same = run(Assets::texture_over("3", Color::rgba8(255, 0, 0))).value_or(nullptr);
  EXPECT_EQ(same.get(), opaque.get());

  auto clear = texture("4");
  ASSERT_TRUE(clear);
  EXPECT_FALSE(clear->solid);
  auto flat = run(Assets::texture_over("4", Color::rgba8(255, 0, 0))).value_or(nullptr);
  ASSERT_TRUE(flat);
  EXPECT_NE(flat.get(), clear.get());
  EXPECT_TRUE(flat->solid);
  EXPECT_TRUE(Assets::loaded.contains("t4:ff0000ff"));
}

TEST_F(TextureShelfTest, BrokenSourcesAnswerNullAndAreNotCached) {
  serve({{"asset/5", png(32, 32, 4).substr(0, 60)}});
  EXPECT_FALSE(texture("5"));
  EXPECT_TRUE(Assets::lost.contains("t5"));
  EXPECT_FALSE(Assets::loaded.contains("t5"));
  EXPECT_FALSE(run(Assets::picture("short")).value_or(nullptr));
  auto pic = run(Assets::picture(png(16, 16, 4))).value_or(nullptr);
  ASSERT_TRUE(pic);
  EXPECT_EQ(info(pic).width, 16);
}

TEST_F(TextureShelfTest, ATextureIdServesTheWholeAssetWhenListedAndSmallEnough) {
  Store::list.entries["asset/10"] = FileList::Entry{std::string(32, 'a'), 1000, {}};
  Store::list.entries["asset/20"] = FileList::Entry{std::string(32, 'b'), 5 << 20, {}};
  struct Case {
    const char* name;
    bool holes;
    const char* source;
  };
  const std::vector<Case> cases = {
      {"t10", false, "asset/10"}, {"t20", false, "asset/t20"}, {"t20", true, "asset/20"},
      {"t30", true, "asset/t30"}, {"10", false, "asset/10"},   {"tx1", false, "asset/tx1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Textures::source(c.name, c.holes), c.source) << c.name << c.holes;
}

// Without a stand-in the run's packer is our own encoder: a picture is packed into blocks that
// read back as the picture, shelved, and the next run takes those very blocks from the shelf
// without cooking. A renderer that takes no BC7 packs nothing.
class TextureOwnPackerTest : public TextureShelfTest {
 protected:
  void SetUp() override {
    TextureShelfTest::SetUp();
    TexturePacker::stand_in = {};
    fresh_run();
  }
};

TEST_F(TextureOwnPackerTest, PicturesArePackedByOurEncoderAndTakenFromTheShelfNextRun) {
  Image im{64, 64, 3, {}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t px[3] = {static_cast<std::uint8_t>(40 + x * 2), static_cast<std::uint8_t>(200 - y * 2), 90};
      im.pixels.insert(im.pixels.end(), px, px + 3);
    }
  const auto bytes = ImageCodec::encode_png(im);
  serve({{"asset/70", std::string(bytes.begin(), bytes.end())}});
  ASSERT_TRUE(Assets::can_pack());
  auto t = texture("70");
  ASSERT_TRUE(t);
  ASSERT_EQ(info(t).format, TextureFormat::bc7);
  // The shelved blocks: every level of 64 … 1, the largest a quarter of its RGBA8 bytes, reading
  // back as the picture.
  auto shelved = PackedShelf::decode(file_of(shelf_file("asset/70", "t")));
  ASSERT_TRUE(shelved);
  ASSERT_EQ(shelved->data.format, TextureFormat::bc7);
  ASSERT_EQ(shelved->data.levels.size(), 7u);
  EXPECT_EQ(shelved->data.levels[0].size(), 16u * 16 * 16);
  const auto back = test::bc7_decode_image(shelved->data.levels[0].data(), 64, 64);
  double err = 0;
  for (int p = 0; p < 64 * 64; ++p)
    for (int c = 0; c < 3; ++c) err += std::pow(double(back[p * 4 + c]) - double(im.pixels[p * 3 + c]), 2);
  EXPECT_GE(10 * std::log10(255.0 * 255.0 / (err / (64 * 64 * 3))), 40.0);

  // The next run cannot fetch the source, so only the shelf can serve it.
  t.reset();
  ASSERT_TRUE(next_run_without("asset/70"));
  auto again = texture("70");
  ASSERT_TRUE(again);
  EXPECT_EQ(info(again).format, TextureFormat::bc7);
  EXPECT_EQ(info(again).width, 64);

  fresh_run();
  static_cast<NullBackend&>(rs->backend()).set_supported(TextureFormat::bc7, false);
  EXPECT_FALSE(Assets::can_pack());
}

}  // namespace
}  // namespace kiv
