// The car model reader against the test server's generated car, its gzip form, and damaged
// copies of it: every damage is refused, none crashes.
#include "scene/car_model.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "../../tools/testserver/car_file.h"

namespace kiv {
namespace {

// Packs data into one gzip stream in a single call, so tests can feed the reader the packed form
// of a file held in memory.
std::string gz(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer; a plain 15 would give
  // a zlib stream.
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so one deflate with Z_FINISH can complete without a
  // loop; the string is cut to total_out afterwards.
  std::string out(deflateBound(&zs, uLong(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The file with its head replaced (the body stays).
std::string with_head(const std::string& file, const std::function<void(nlohmann::json&)>& edit) {
  // The file starts with a four-byte head length n, then n bytes of JSON, then the body. It must
  // be the plain form, since a gzip stream has no such length at its front.
  std::uint32_t n;
  std::memcpy(&n, file.data(), 4);
  auto head = nlohmann::json::parse(file.substr(4, n));
  edit(head);
  std::string text = head.dump(), out;
  // An edit can change the length of the JSON, so the length is written anew; the old one would
  // split head and body at the wrong byte.
  testserver::CarFile::put_i(out, std::uint32_t(text.size()));
  return out + text + file.substr(4 + n);
}

TEST(CarModel, ReadsTheGeneratedCarPlainAndPacked) {
  const std::string file = testserver::CarFile::make();
  std::string why;
  auto plain = CarModel::read(file, &why);
  ASSERT_TRUE(plain) << why;
  auto packed = CarModel::read(gz(file), &why);
  ASSERT_TRUE(packed) << why;
  // Fatal checks on the counts come before indexing, because reading past a shorter vector would
  // be undefined.
  ASSERT_EQ(plain->surfaces.size(), 9u);
  ASSERT_EQ(packed->surfaces.size(), plain->surfaces.size());
  for (std::size_t i = 0; i < plain->surfaces.size(); ++i) {
    EXPECT_EQ(plain->surfaces[i].mesh.positions, packed->surfaces[i].mesh.positions);
    EXPECT_EQ(plain->surfaces[i].mesh.indices, packed->surfaces[i].mesh.indices);
  }
  const auto& body = plain->surfaces[0];
  EXPECT_EQ(body.look, "paint");
  EXPECT_EQ(body.w, "");
  // A box with separate corners for each face: 6 × 4 = 24 vertices and 6 × 6 = 36 indices.
  EXPECT_EQ(body.mesh.positions.size(), 24u);
  EXPECT_EQ(body.mesh.indices.size(), 36u);
  ASSERT_EQ(body.mesh.lods.size(), 1u);
  EXPECT_EQ(body.mesh.lods[0].indices.size(), 24u);
  EXPECT_FLOAT_EQ(body.mesh.lods[0].threshold, 0.12f);
  EXPECT_EQ(plain->surfaces[5].w, "FL");
  ASSERT_EQ(plain->wheels.size(), 4u);
  EXPECT_FLOAT_EQ(plain->wheels[0].radius, 1.1f);
  EXPECT_EQ(plain->sound, "");
  EXPECT_FLOAT_EQ(plain->hi.y, 3.6f);
}

TEST(CarModel, ShortSurfacesAndUnusableDetailAreLeftOut) {
  const std::string file = testserver::CarFile::make();
  auto m = CarModel::read(with_head(file, [](nlohmann::json& h) {
    h["surfaces"][0]["ni"] = 2;   // fewer than three indices: skipped
    h["surfaces"][1]["ni"] = 24;  // as many as the lower detail: no lower detail
    h["surfaces"][2]["nf"] = 2;   // fewer than three: none either
  }));
  ASSERT_TRUE(m);
  // Nine surfaces less the skipped one. The rest move down, so result 0 is the file's surface 1
  // and result 1 its surface 2.
  EXPECT_EQ(m->surfaces.size(), 8u);
  EXPECT_TRUE(m->surfaces[0].mesh.lods.empty());
  EXPECT_TRUE(m->surfaces[1].mesh.lods.empty());
}

TEST(CarModel, DamagedFilesAreRefused) {
  const std::string file = testserver::CarFile::make();
  std::uint32_t n;
  std::memcpy(&n, file.data(), 4);
  using Edit = std::function<void(nlohmann::json&)>;
  // Each edit breaks one field of an otherwise valid head. The wrapping count 0x15555556 times 48
  // bytes a vertex is 2^34 + 32, which 32-bit arithmetic would cut to a harmless-looking 32 bytes.
  struct Case {
    const char* what;
    Edit edit;
  } heads[] = {
      {"offset past the body", [](nlohmann::json& h) { h["surfaces"][8]["at"] = 1u << 30; }},
      {"vertex count past the body", [](nlohmann::json& h) { h["surfaces"][8]["nv"] = 100000; }},
      {"counts whose product wraps 32 bits", [](nlohmann::json& h) { h["surfaces"][0]["nv"] = 0x15555556u; }},
      {"huge 64-bit count", [](nlohmann::json& h) { h["surfaces"][0]["ni"] = 0x4000000000000001ull; }},
      {"negative count", [](nlohmann::json& h) { h["surfaces"][0]["nv"] = -1; }},
      {"fractional count", [](nlohmann::json& h) { h["surfaces"][0]["nv"] = 2.5; }},
      {"index past the vertices", [](nlohmann::json& h) { h["surfaces"][0]["nv"] = 3; }},
      {"no surface list", [](nlohmann::json& h) { h.erase("surfaces"); }},
  };
  for (const Case& c : heads) {
    // Fresh for each case, so a message left by the one before cannot satisfy the check that a
    // refusal gives its reason.
    std::string why;
    EXPECT_FALSE(CarModel::read(with_head(file, c.edit), &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // Damaged bytes: a head length past the end, a head that is not JSON, a cut body, an index
  // that is negative, a truncated gzip stream, nothing at all.
  std::string long_head = file;
  // On a little-endian machine this is the top byte of the head length, making it over two billion
  // yet still positive if read as signed.
  long_head[3] = char(0x7f);
  std::string bad_json = file;
  bad_json[4] = '!';
  std::string negative = file;
  // Skips the length, the head and the first surface's 24 vertices of 48 bytes, 1152 in all, to
  // land on its first index.
  const std::size_t first_index = 4 + n + 24 * 48;
  std::memset(&negative[first_index], 0xff, 4);
  const std::string packed = gz(file);
  for (const std::string& bytes :
       {long_head, bad_json, file.substr(0, file.size() - 7), negative, packed.substr(0, packed.size() / 2),
        std::string(), std::string("\x1f\x8b", 2)})
    EXPECT_FALSE(CarModel::read(bytes)) << bytes.size();
}

TEST(CarModel, UnpackingIsCapped) {
  // A run of one letter packs very small, so the limit has to count the bytes coming out, not
  // those going in.
  const std::string big(1 << 20, 'a');
  std::string why;
  EXPECT_FALSE(CarModel::unpack(gz(big), &why, 1 << 19));
  // The message shows that the limit stopped it, not some other failure of the stream.
  EXPECT_NE(why.find("unpacks past"), std::string::npos);
  // The limit is inclusive: output of exactly 1 << 20 bytes still passes.
  auto whole = CarModel::unpack(gz(big), &why, 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), big.size());
}

}  // namespace
}  // namespace kiv
