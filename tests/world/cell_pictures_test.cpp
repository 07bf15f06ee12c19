// The first layers of a cell picture file as an array the renderer samples: the layers asked for
// and no more, BC7 kept for a renderer that takes it and made plain for one that does not, and
// nothing for a file that is not what its index entry says.
#include "world/cell_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/bc7.h"

namespace kiv {
namespace {

// Layer k of `edge` with its chain, every texel (k × 20, 0, 200 − k × 20, 255).
std::vector<std::uint8_t> layer_pixels(int k, int e) {
  std::vector<std::uint8_t> px(std::size_t(e * e * 4));
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = std::uint8_t(k * 20);
    px[i + 2] = std::uint8_t(200 - k * 20);
    px[i + 3] = 255;
  }
  return px;
}

std::string file_of(int layers, int edge, bool bc7) {
  std::string out;
  for (int k = 0; k < layers; ++k)
    for (int e = edge; e >= 1; e /= 2) {
      auto px = layer_pixels(k, e);
      if (bc7) {
        std::vector<std::uint8_t> blocks(texture_level_bytes(TextureFormat::bc7, e, e, 1));
        Bc7::encode_image(px.data(), e, e, blocks.data());
        px = std::move(blocks);
      }
      out.append(px.begin(), px.end());
    }
  return out;
}

TEST(CellPictures, TheFirstLayersComeOutInTheFormatTheRendererTakes) {
  struct Case {
    int format;
    bool takes_bc7;
    TextureFormat out;
  };
  for (const Case& c : {Case{PhoneCell::PIC_RGBA8, false, TextureFormat::rgba8},
                        Case{PhoneCell::PIC_BC7, true, TextureFormat::bc7},
                        Case{PhoneCell::PIC_BC7, false, TextureFormat::rgba8}}) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << (c.takes_bc7 ? " on BC7" : ""));
    const PhonePicture pic{"p", 6, 8, c.format};
    const std::string bytes = file_of(6, 8, c.format == PhoneCell::PIC_BC7);
    auto t = CellPictures::first(bytes, pic, 4, c.takes_bc7);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, TextureType::array);
    EXPECT_EQ(t->format, c.out);
    EXPECT_EQ(t->depth, 4);
    EXPECT_EQ(t->width, 8);
    ASSERT_EQ(t->levels.size(), 4u);  // 8, 4, 2, 1
    if (c.out != TextureFormat::rgba8) continue;
    // Plain pixels: each level holds layers 0 … 3 in order, none of layers 4 and 5.
    for (std::size_t l = 0, e = 8; l < 4; ++l, e /= 2) {
      ASSERT_EQ(t->levels[l].size(), e * e * 4 * 4) << l;
      for (int k = 0; k < 4; ++k) {
        const std::uint8_t* px = t->levels[l].data() + std::size_t(k) * e * e * 4;
        EXPECT_NEAR(px[0], k * 20, 3) << l << " " << k;
        EXPECT_NEAR(px[2], 200 - k * 20, 3) << l << " " << k;
      }
    }
  }
}

TEST(CellPictures, AFileThatIsNotWhatItsEntrySaysGivesNothing) {
  const std::string rgba = file_of(3, 4, false);
  struct Case {
    const char* what;
    std::string bytes;
    PhonePicture pic;
    int count;
  };
  for (const Case& c :
       {Case{"no layer asked for", rgba, {"p", 3, 4, 0}, 0},
        Case{"more layers than the file has", rgba, {"p", 3, 4, 0}, 4},
        Case{"a byte short", rgba.substr(1), {"p", 3, 4, 0}, 1},
        Case{"a layer more in the entry", rgba, {"p", 4, 4, 0}, 1},
        Case{"another edge", rgba, {"p", 3, 8, 0}, 1}, Case{"an unknown format", rgba, {"p", 3, 4, 9}, 1},
        Case{"an empty file", "", {"p", 3, 4, 0}, 1}}) {
    EXPECT_FALSE(CellPictures::first(c.bytes, c.pic, c.count, true)) << c.what;
  }
}

}  // namespace
}  // namespace kiv
