// Animation records: poses turned into orthonormal transforms, other fields passed through,
// malformed records refused or skipped; and the content layer's animation, sound and photo
// getters.
#include "animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "assets.h"
#include "platform/image.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/sound_decoder.h"
#include "store_fixture.h"
#include "texture_asset.h"

namespace kiv {
namespace {

// Compares component by component with an absolute tolerance. A failure is reported at the lines
// in here, not at the caller's line.
void expect_near(Vec3 a, Vec3 b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Quiet is a global log setting, so TearDown puts it back for the tests that run later in the same
// process.
class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_quiet(true); }
  void TearDown() override { log::set_quiet(false); }
};

TEST_F(AnimationTest, PosesBecomeTransformsAndEverythingElsePassesThrough) {
  // Row order: a quarter turn about y, so the x column is (0, 0, -1).
  const char* text = R"({
    "length": 1.5, "loop": true, "priority": 2, "extra": {"a": 1},
    "tracks": {
      "Torso": [
        {"t": 0, "s": "Linear", "d": "In", "c": [1, 2, 3, [0, 0, 1, 0, 1, 0, -1, 0, 0]]},
        {"t": 0.5, "c": [0, 0, 0, [2, 0, 0, 0, 3, 0, 0, 0, 4]], "w": 0.25}
      ],
      "Head": [{"t": 1}]
    }
  })";
  auto a = Animation::decode(text);
  ASSERT_TRUE(a);
  // Compares the whole object, so "tracks" must be gone from the fields and the nested "extra"
  // must survive intact.
  EXPECT_EQ(a->fields,
            nlohmann::json::parse(R"({"length": 1.5, "loop": true, "priority": 2, "extra": {"a": 1}})"));
  ASSERT_EQ(a->tracks.size(), 2u);
  const auto& torso = a->tracks.at("Torso");
  ASSERT_EQ(torso.size(), 2u);
  EXPECT_TRUE(torso[0].posed);
  expect_near(torso[0].c.origin, {1, 2, 3});
  expect_near(torso[0].c.basis.column(0), {0, 0, -1});
  expect_near(torso[0].c.basis.column(2), {1, 0, 0});
  // The basis sends (1, 0, 0) to its x column (0, 0, -1); adding the origin (1, 2, 3) gives (1, 2,
  // 2).
  expect_near(torso[0].c.xform({1, 0, 0}), {1, 2, 2});
  // "c" is taken out of a key's fields once it has become the transform.
  EXPECT_EQ(torso[0].fields, nlohmann::json::parse(R"({"t": 0, "s": "Linear", "d": "In"})"));
  // A scaled basis comes out with unit columns.
  expect_near(torso[1].c.basis.column(0), {1, 0, 0});
  expect_near(torso[1].c.basis.column(1), {0, 1, 0});
  expect_near(torso[1].c.basis.column(2), {0, 0, 1});
  EXPECT_EQ(torso[1].fields, nlohmann::json::parse(R"({"t": 0.5, "w": 0.25})"));
  ASSERT_EQ(a->tracks.at("Head").size(), 1u);
  // A key with no "c" at all is valid: it stays in the track, marked as unposed.
  EXPECT_FALSE(a->tracks.at("Head")[0].posed);
}

TEST_F(AnimationTest, SkewedRotationsAreOrthonormalised) {
  // Read by rows, the columns are (1, 0, 0), (1, 1, 0) and (0, 0, 1). The second has length √2 and
  // a dot product of 1 with the first, so it fails both checks below until it is corrected.
  auto t = Animation::pose(nlohmann::json::parse("[0, 0, 0, [1, 1, 0, 0, 1, 0, 0, 0, 1]]"));
  ASSERT_TRUE(t);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t->basis.column(i).length(), 1.0f, 1e-5f);
    for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(t->basis.column(i).dot(t->basis.column(j)), 0.0f, 1e-5f);
  }
  expect_near(t->basis.column(0), {1, 0, 0});  // the first column keeps its direction
}

TEST_F(AnimationTest, MalformedPosesAreSkippedAndBrokenRecordsRefused) {
  // Each entry is valid JSON, so the refusal has to come from `pose`. In the fifth the middle
  // column is (0, 0, 0), which has no direction to normalise. 1e300 fits a double but not a float;
  // 1e30 fits a float, but its square does not.
  const char* bad_poses[] = {
      "[1, 2, 3]",
      "[1, 2, 3, [1, 0, 0, 0, 1, 0, 0, 0]]",
      "[1, 2, \"3\", [1, 0, 0, 0, 1, 0, 0, 0, 1]]",
      "[1, 2, 3, [0, 0, 0, 0, 0, 0, 0, 0, 0]]",  // no rotation at all
      "[1, 2, 3, [1, 0, 0, 2, 0, 0, 0, 0, 1]]",  // two columns in one plane
      "[1e300, 2, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1]]",
      "[1, 2, 3, [1e30, 0, 0, 0, 1e30, 0, 0, 0, 1e30]]",
      "{\"x\": 1}",
  };
  for (const char* p : bad_poses) EXPECT_FALSE(Animation::pose(nlohmann::json::parse(p))) << p;

  // A malformed "c" drops its whole key, unlike a missing one. Of the three entries in "A" only
  // the key at t = 1 is left, and "B" vanishes because its value is no list.
  auto a = Animation::decode(R"({"tracks": {"A": [{"t": 0, "c": [1]}, 5, {"t": 1}], "B": 7}})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->tracks.at("A").size(), 1u);
  EXPECT_EQ(a->tracks.at("A")[0].fields["t"], 1);
  EXPECT_FALSE(a->tracks.contains("B"));

  // Damage at the top refuses the whole record: the text must parse to an object whose "tracks" is
  // itself an object.
  for (const char* text : {"", "{", "[]", "{\"tracks\": []}", "{\"length\": 1}", "\"tracks\""})
    EXPECT_FALSE(Animation::decode(text)) << text;
}

// A file that cannot be opened gives an empty string rather than an error, so a missing fixture
// shows up only in the checks that use it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KIV_FIXTURES) + "/sound/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A mono 16-bit WAV file of n frames.
std::string small_wav(std::uint32_t n) {
  // Copies the number in the machine's own byte order, which matches WAV's little-endian fields on
  // a little-endian machine.
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // PCM, one channel, 8000 frames a second at 2 bytes each, hence 16000 bytes a second. These
  // fields make up the 16 bytes announced before them.
  std::string fmt = u16(1) + u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16);
  // For n = 20 the data is 40 bytes and the body 8 + 4 + 16 + 4 + 4 + 40 = 76, the size RIFF
  // wants: everything after its own 8-byte header.
  std::string body = "WAVEfmt " + u32(16) + fmt + "data" + u32(2 * n) + std::string(2 * n, '\x05');
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

class ContentGettersTest : public test::StoreFixture {
 protected:
  // Serves the named files from the disk cache only.
  void serve(const std::map<std::string, std::string>& files) {
    // Assets keeps its state in statics, so what an earlier test loaded or lost must not answer
    // for this one.
    Assets::leave();
    Assets::lost.clear();
    nlohmann::json list;
    // The list maps each name to what `cache` returned for its bytes and to their size. It is then
    // cached itself, and the result is the version that `open` takes.
    for (const auto& [name, bytes] : files) list[name] = nlohmann::json::array({cache(bytes), bytes.size()});
    const std::string version = cache(list.dump());
    start();
    Assets::host = "http://127.0.0.1:1";  // nothing listens: only the disk can answer
    // A failed ASSERT leaves only this helper; the calling test still runs on.
    ASSERT_EQ(run(Assets::open(version)), std::optional<bool>(true));
  }
};

TEST_F(ContentGettersTest, SoundsAreCachedByNameAndLooping) {
  // 12 is an MP3 cut to its first 15 bytes, and bad.mp3 holds WAV bytes under an MP3 name.
  serve({{"asset/10", fixture("tone.ogg")},
         {"asset/11", small_wav(20)},
         {"asset/12", fixture("tone.mp3").substr(0, 15)},
         {"asset/rbx/sounds/click.mp3", fixture("tone.mp3")},
         {"asset/rbx/sounds/bad.mp3", small_wav(20)}});

  auto once = run(Assets::audio("10"));
  auto looping = run(Assets::audio("10", true));
  ASSERT_TRUE(once && *once && looping && *looping);
  // Looping is part of the cache key here, so the two requests yield separate objects and neither
  // changes the other's flag.
  EXPECT_NE(once->get(), looping->get());
  EXPECT_FALSE((*once)->loop);
  EXPECT_TRUE((*looping)->loop);
  EXPECT_EQ((*once)->rate, 22050);
  EXPECT_TRUE(Assets::loaded.contains("a10"));
  EXPECT_TRUE(Assets::loaded.contains("a10loop"));
  EXPECT_EQ(run(Assets::audio("10"))->get(), once->get());

  auto wav = run(Assets::audio("11", true));
  ASSERT_TRUE(wav && *wav);
  EXPECT_EQ((*wav)->frames(), 20);
  EXPECT_FALSE((*wav)->loop);  // a WAV file's looping is its own

  // Undecodable content still completes the request: the outer optional is filled and the pointer
  // inside is null.
  auto tiny = run(Assets::audio("12"));
  ASSERT_TRUE(tiny);
  EXPECT_FALSE(*tiny);
  EXPECT_TRUE(Assets::lost.contains("a12"));

  // A built-in sound: the first request's looping holds for later ones; it is only ever MP3.
  auto first = run(Assets::sound("click", true));
  auto second = run(Assets::sound("click", false));
  ASSERT_TRUE(first && *first && second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_TRUE((*second)->loop);
  // The key has no looping suffix, unlike a10loop, which is why the second request got the first
  // one's object.
  EXPECT_TRUE(Assets::loaded.contains("sclick"));
  // The same bytes decoded well as asset 11, so it is the built-in sound path that refuses them.
  auto not_mp3 = run(Assets::sound("bad"));
  ASSERT_TRUE(not_mp3);
  EXPECT_FALSE(*not_mp3);
  Assets::leave();
}

TEST_F(ContentGettersTest, AnimationsComeFromTheirOwnStoreNames) {
  serve({{"anim/7",
          R"({"length": 2, "tracks": {"Head": [{"t": 0, "c": [0, 1, 0, [1, 0, 0, 0, 1, 0, 0, 0, 1]]}]}})"},
         {"anim/8", R"({"length": 2})"}});
  auto a = run(Assets::animation("7"));
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->fields["length"], 2);
  ASSERT_EQ((*a)->tracks.at("Head").size(), 1u);
  expect_near((*a)->tracks.at("Head")[0].c.origin, {0, 1, 0});
  EXPECT_TRUE(Assets::loaded.contains("k7"));
  EXPECT_EQ(run(Assets::animation("7"))->get(), a->get());

  // Record 8 is sound JSON but lacks "tracks", so decoding refuses it and the name is noted as
  // lost.
  auto broken = run(Assets::animation("8"));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(*broken);
  EXPECT_TRUE(Assets::lost.contains("k8"));
  Assets::leave();
}

TEST_F(ContentGettersTest, PhotosAreDecodedIntoTheRenderWorld) {
  RenderServer rs(std::make_unique<NullBackend>());
  // A static now points at a local, so it must be cleared before rs goes out of scope.
  Assets::render = &rs;
  Image im{2, 2, 4, std::vector<std::uint8_t>(16, 200)};
  const std::vector<std::uint8_t> png = ImageCodec::encode_png(im);
  serve({{"photo/55", std::string(png.begin(), png.end())}, {"photo/56", "not a picture at all"}});
  auto p = run(Assets::photo("55"));
  ASSERT_TRUE(p && *p);
  EXPECT_NE((*p)->id, TextureId::none);
  EXPECT_TRUE(Assets::loaded.contains("p55"));
  EXPECT_EQ(run(Assets::photo("55"))->get(), p->get());
  auto broken = run(Assets::photo("56"));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(*broken);
  EXPECT_TRUE(Assets::lost.contains("p56"));
  // The order matters: the test's own hold on the photo ends and the content layer is emptied
  // while the renderer still exists, and only then is the pointer cleared.
  p.reset();
  Assets::leave();
  Assets::render = nullptr;
}

}  // namespace
}  // namespace kiv
