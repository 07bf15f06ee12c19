// Textures fetched from kiv-testserver over loopback, packed by a stand-in packer, put on the
// shelf and read back from it in the next run without asking the server again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "packed_shelf.h"
#include "platform/http.h"
#include "platform/image.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "stand_in_packer.h"
#include "store_fixture.h"
#include "support/test_server.h"
#include "texture_asset.h"
#include "textures.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Assets and TexturePacker reach the renderer and the packer held here through static hooks, so
// whatever SetUp installs, TearDown has to take back before these members are destroyed.
class TextureE2e : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    content = user.string() + "-content";
    fs::remove_all(content);
    fs::create_directories(content / "asset");
    auto backend = std::make_unique<NullBackend>();
    // BC7 has to be switched on before the move below, which leaves this pointer empty.
    backend->set_supported(TextureFormat::bc7, true);
    rs = std::make_unique<RenderServer>(std::move(backend));
    Assets::render = rs.get();
    TexturePacker::stand_in = [this] { return packer; };
    Textures::restart();
    Assets::hurry = false;
  }
  // The order matters: tasks are cancelled before the state they work on is cleared, the server
  // goes before the folder it serves, and Assets::render is set to null before the renderer it
  // points to is destroyed. The content folder lies beside the user folder, not inside it, so it
  // is removed here.
  void TearDown() override {
    Tasks::cancel_all();
    Assets::leave();
    Assets::lost.clear();
    Textures::restart();
    TexturePacker::stand_in = {};
    StoreFixture::TearDown();
    server.reset();
    fs::remove_all(content);
    Assets::render = nullptr;
    rs.reset();
  }
  // Answers -1 when the reply is no JSON object or has no count, which keeps a failed query
  // distinct from a true count of 0.
  int server_requests() {
    HttpRequest r;
    r.url = server->url() + "/test/files/count";
    r.timeout_ms = 5000;
    auto j = json::parse(Http::perform(r).body, nullptr, false);
    return j.is_object() ? j.value("requests", -1) : -1;
  }
  std::string status_version() {
    HttpRequest r;
    r.url = server->url() + "/status";
    auto j = json::parse(Http::perform(r).body, nullptr, false);
    return j.is_object() ? j.value("files", "") : "";
  }
  std::shared_ptr<TextureAsset> texture(const std::string& name) {
    return run(Assets::texture(name)).value_or(nullptr);
  }

  fs::path content;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<RenderServer> rs;
  // The hook hands out this same object on every call, so its count of calls runs on across the
  // restart within a test.
  std::shared_ptr<StandInPacker> packer = std::make_shared<StandInPacker>();
};

TEST_F(TextureE2e, FetchedPackedShelvedAndReadBackWithoutTheServer) {
  Image im{128, 64, 4, {}};
  for (int p = 0; p < 128 * 64; ++p) {
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(p), 80, 160,
                                static_cast<std::uint8_t>(p % 7 ? 255 : 0)};
    // Every seventh pixel, starting with pixel 0, is fully transparent, so the picture has real
    // holes and cannot pass as opaque.
    im.pixels.insert(im.pixels.end(), px, px + 4);
  }
  const auto png = ImageCodec::encode_png(im);
  std::ofstream(content / "asset" / "55", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Listed and served like any other file, this one fails only at decoding, so it must end up
  // among the lost textures.
  std::ofstream(content / "asset" / "56", std::ios::binary) << "\x89PNG but nothing after it";
  server = std::make_unique<TestServer>(std::vector<std::string>{"--content", content.string()});
  ASSERT_TRUE(server->started());
  const std::string version = status_version();
  ASSERT_TRUE(FileList::is_id(version));
  Assets::host = server->url();
  start();
  ASSERT_TRUE(open(server->url(), version));

  auto t = texture("55");
  ASSERT_TRUE(t);
  auto info = rs->texture_info(t->id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->format, TextureFormat::bc7);
  EXPECT_EQ(info->width, 128);
  EXPECT_EQ(packer->calls, 1);
  const std::string id = Store::hashes("asset/55").front();
  EXPECT_TRUE(fs::exists(user / "packed" / PackedShelf::name(id, "t", false)));
  EXPECT_FALSE(texture("56"));
  EXPECT_TRUE(Assets::lost.contains("t56"));

  // The next run: the shelf serves the texture; nothing is packed or fetched for it again.
  t.reset();
  restart();
  Assets::leave();
  Textures::restart();
  ASSERT_TRUE(open(server->url(), version));
  // Counted after the list is open, so that only requests made for the texture itself could raise
  // the number.
  const int asked = server_requests();
  // With the cached source gone, cooking the texture again would need a fetch. An unchanged
  // request count and a packer still at one call therefore show that the shelf served it.
  fs::remove(user / "store" / id);
  auto again = texture("55");
  ASSERT_TRUE(again);
  EXPECT_EQ(rs->texture_info(again->id)->format, TextureFormat::bc7);
  EXPECT_EQ(packer->calls, 1);
  EXPECT_EQ(server_requests(), asked);
}

}  // namespace
}  // namespace kiv
