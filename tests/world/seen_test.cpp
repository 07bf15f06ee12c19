// The sky-openness volume: reading its record (and refusing broken ones), the openness of a point,
// the window the camera wants and its slicing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/log.h"
#include "world/seen.h"

#include <zlib.h>

namespace kiv {
namespace {

using nlohmann::json;

std::string b64(const std::string& bytes) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 | unsigned(std::uint8_t(bytes[i + 1])) << 8 |
                       std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string zipped(const std::string& data) {
  uLongf n = compressBound(uLong(data.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()));
  out.resize(n);
  return out;
}

// Two chunks: (0, 0, 0) with voxel (1, 2, 3) at 100 and the rest at 15, and (-1, 0, 0) all 194.
json record() {
  std::string a(4096, char(15)), b(4096, char(194));
  a[(2 * 16 + 3) * 16 + 1] = char(100);
  return {{"z", b64(zipped(a + b))}, {"bytes", 8192}, {"at", {0, 0, 0, -1, 0, 0}}};
}

class SeenTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_quiet(true); }
  void TearDown() override {
    Seen::take(json());
    log::set_quiet(false);
  }
};

TEST_F(SeenTest, OpennessOfPoints) {
  ASSERT_TRUE(Seen::take(record()));
  EXPECT_NEAR(Seen::light({4 * 1 + 1, 4 * 2 + 1, 4 * 3 + 1}), 0.724f, 2e-3);  // byte 100
  EXPECT_FLOAT_EQ(Seen::light({30, 30, 30}), 0);                               // byte 15
  EXPECT_FLOAT_EQ(Seen::light({-10, 5, 5}), 1);                                // byte 194
  EXPECT_FLOAT_EQ(Seen::light({500, 5, 5}), 1);                                // no chunk there
  EXPECT_FLOAT_EQ(Seen::light({std::numeric_limits<float>::quiet_NaN(), 0, 0}), 1);
  EXPECT_FLOAT_EQ(Seen::light({std::numeric_limits<float>::infinity(), 0, 0}), 1);
  Seen::take(json("not an object"));
  EXPECT_FLOAT_EQ(Seen::light({30, 30, 30}), 1);
}

TEST_F(SeenTest, BrokenRecordsAreRefusedWhole) {
  const json good = record();
  json wrong_size = good;
  wrong_size["bytes"] = 9000;  // the data inflates to 8192
  json too_many = good;
  too_many["at"] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  json odd = good;
  odd["at"] = {0, 0};
  json fraction = good;
  fraction["at"] = {0.5, 0, 0, -1, 0, 0};
  json huge = good;
  huge["bytes"] = 1e18;
  json garbage = good;
  garbage["z"] = "!!!!";
  for (const json& r : {wrong_size, too_many, odd, fraction, huge, garbage}) {
    EXPECT_FALSE(Seen::take(r)) << r.dump().substr(0, 80);
    EXPECT_FLOAT_EQ(Seen::light({30, 30, 30}), 1);
  }
  // A record without a zlib wrapper reads too.
  std::string raw(4096, char(0));
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(8192, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(raw.data());
  zs.avail_in = uInt(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  EXPECT_TRUE(Seen::take({{"z", b64(out)}, {"bytes", 4096}, {"at", {0, 0, 0}}}));
  EXPECT_FLOAT_EQ(Seen::light({1, 1, 1}), 0);
}

TEST_F(SeenTest, WindowAroundTheCamera) {
  EXPECT_EQ(Seen::wanted({0, 0, 0}), (std::array<int, 3>{-4, -2, -4}));
  ASSERT_TRUE(Seen::take(record()));
  std::map<std::array<int, 3>, std::size_t> chunks = {{{0, 0, 0}, 0}};
  std::vector<std::uint8_t> bytes(4096, 15);
  bytes[(2 * 16 + 3) * 16 + 1] = 100;
  // The window from chunk (0, 0, 0): texel (x, z, y) = voxel (x, y, z); missing chunks hold 255.
  const auto w = Seen::slice(chunks, bytes, {0, 0, 0});
  ASSERT_EQ(w.size(), std::size_t(128) * 128 * 48);
  EXPECT_EQ(w[(std::size_t(2) * 128 + 3) * 128 + 1], 100);
  EXPECT_EQ(w[0], 15);
  EXPECT_EQ(w[16], 255);                        // the next chunk along x is missing
  EXPECT_EQ(w[(std::size_t(16) * 128) * 128], 255);  // and the next layer of chunks up
}

}  // namespace
}  // namespace kiv
