// Inputs the fuzzers found that once broke a decoder of the engine layer: each must now be refused
// or decoded cleanly. The faults themselves (a write past a table, a leak, an overflow) show
// under the sanitiser build.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/log.h"
#include "platform/sound_decoder.h"

namespace kiv {
namespace {

std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(KIV_FIXTURES) + "/fuzz/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzRegressions : public ::testing::Test {
 protected:
  void SetUp() override { log::set_quiet(true); }
  void TearDown() override { log::set_quiet(false); }
};

// A JPEG whose Huffman table counts add up to more than 256 codes: stb wrote past the table.
TEST_F(FuzzRegressions, JpegWithTooManyHuffmanCodesIsRefused) {
  const std::string bytes = fixture("image/huffman-counts.jpg");
  ASSERT_GT(bytes.size(), 100u);
  const std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
  for (int channels : {0, 1, 3, 4}) EXPECT_FALSE(ImageCodec::decode(b, channels)) << channels;
}

// An Ogg file with whole pages and right checksums whose Vorbis set-up is damaged: stb leaked
// part of its tables when it gave up.
TEST_F(FuzzRegressions, DamagedVorbisSetUpIsRefusedWithoutLeaking) {
  const std::string bytes = fixture("sound/vorbis-setup-leak.ogg");
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_FALSE(SoundDecoder::vorbis(bytes));
  EXPECT_FALSE(SoundDecoder::decode(bytes));
}

// An Ogg file whose comment header announces more comments than it holds: stb's set-up ran out of
// room for the list, then walked the list it never made as it gave up.
TEST_F(FuzzRegressions, VorbisCommentCountBeyondItsPacketIsRefused) {
  const std::string bytes = fixture("sound/vorbis-comment-count.ogg");
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_FALSE(SoundDecoder::vorbis(bytes));
  EXPECT_FALSE(SoundDecoder::decode(bytes));
}

// A Vorbis stream whose set-up is damaged so that its samples would come out far beyond full
// scale: the decoder cannot be set up for it, and the file is refused. (Clipping of samples
// beyond full scale is tested with a sound that really has them.)
TEST_F(FuzzRegressions, VorbisWithWildSetUpIsRefused) {
  const std::string bytes = fixture("sound/vorbis-wild-samples.ogg");
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_FALSE(SoundDecoder::vorbis(bytes));
}

}  // namespace
}  // namespace kiv
