// The phone profile's rules: texture shrinking under the memory total, the phone tuning by level,
// the argument file and the picture names that may name a server file.
#include "phone.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/temp_dir.h"

namespace kiv {
namespace {

// Checks the phone rules by plain calls, with no server or frames running, against tables and
// literal lists. Only shrinking carries state from call to call: it adds to the running total
// Phone::pictures and picks its edge limit from it, so its tests share a fixture that zeroes the
// total. The argument tests write a real file and read it back, the second parameter telling a
// published build from a development one.
constexpr long long MIB = 1LL << 20;

// The buffer length has to agree with width, height and channels. The flat value is arbitrary,
// since the tests look only at sizes.
Image rgba(int w, int h) {
  Image i;
  i.width = w;
  i.height = h;
  i.channels = 4;
  i.pixels.assign(std::size_t(w) * std::size_t(h) * 4, 200);
  return i;
}

// The total outlives a single test, so it is cleared before each one and again afterwards, leaving
// nothing for later tests in the same program.
struct PicturesTotal : ::testing::Test {
  void SetUp() override { Phone::pictures = 0; }
  void TearDown() override { Phone::pictures = 0; }
};

TEST_F(PicturesTotal, TheEdgeLimitFallsAsTheTotalGrows) {
  struct Case {
    long long total;
    int w, h;
    int want_w, want_h;
  };
  // The longer side comes down to the limit and the other follows in proportion: 4000 x 3 at 512
  // would give 3 * 512 / 4000, which is below one, and is held at 1.
  const Case cases[] = {
      {0, 2048, 1024, 512, 256},              // below 100 MiB: 512
      {100 * MIB - 1, 1024, 2048, 256, 512},  // still below
      {100 * MIB, 2048, 1024, 256, 128},      // from 100 MiB: 256
      {250 * MIB - 1, 2048, 1024, 256, 128},
      {250 * MIB + 1, 2048, 1024, 128, 64},  // past 250 MiB: 128
      {0, 300, 200, 300, 200},               // small enough already: kept
      {0, 4000, 3, 512, 1},                  // a side never reaches zero
      {300 * MIB, 100, 100, 100, 100},
  };
  for (const Case& c : cases) {
    // Each case sets its own total, so their order does not matter. The limit comes from the total
    // before this picture is added: at one byte under 100 MiB the edge is still 512, though the
    // picture itself carries the total past the mark.
    Phone::pictures = c.total;
    Image i = rgba(c.w, c.h);
    Phone::shrink(i);
    EXPECT_EQ(i.width, c.want_w) << c.total << " " << c.w << "x" << c.h;
    EXPECT_EQ(i.height, c.want_h) << c.total << " " << c.w << "x" << c.h;
    EXPECT_EQ(i.pixels.size(), std::size_t(c.want_w) * std::size_t(c.want_h) * 4);
    // The image as it now is, four bytes a pixel and a third more for its mipmaps.
    EXPECT_EQ(Phone::pictures.load(), c.total + (long long)c.want_w * c.want_h * 16 / 3);
  }
}

TEST_F(PicturesTotal, TheTotalOnlyGrowsAndAnEmptyImageAddsNothing) {
  Image none;
  Phone::shrink(none);
  EXPECT_EQ(Phone::pictures.load(), 0);
  Image a = rgba(2048, 1024);
  Phone::shrink(a);
  EXPECT_EQ(Phone::pictures.load(), 512LL * 256 * 16 / 3);
  Image b = rgba(7, 5);
  Phone::shrink(b);
  // Each picture's share is cut to whole bytes before it is added: 699,050 + 186 = 699,236, where
  // dividing the sum once would give 699,237.
  EXPECT_EQ(Phone::pictures.load(), 512LL * 256 * 16 / 3 + 7 * 5 * 16 / 3);  // whole-number division
}

TEST(PhoneTuning, LevelsFallIntoFourTiers) {
  struct Case {
    int level, tier;
    bool glow;
    Msaa msaa;
    int cascades;
    float distance;
    int atlas;
    SoftShadows soft;
    float lod, reach;
  };
  // The rows try both sides of each step between tiers. In all of them the tier equals level / 3
  // held within 0 to 3: 8 gives 2, 9 gives 3, and 40 is held at 3.
  const Case cases[] = {
      {0, 0, false, Msaa::off, 1, 60, 1024, SoftShadows::hard, 4.0f, 0.3f},
      {2, 0, false, Msaa::off, 1, 60, 1024, SoftShadows::hard, 4.0f, 0.3f},
      {3, 1, false, Msaa::off, 1, 100, 1536, SoftShadows::hard, 2.5f, 0.5f},
      {5, 1, false, Msaa::off, 1, 100, 1536, SoftShadows::hard, 2.5f, 0.5f},
      {6, 2, true, Msaa::x2, 2, 160, 2048, SoftShadows::very_low, 1.5f, 0.75f},
      {8, 2, true, Msaa::x2, 2, 160, 2048, SoftShadows::very_low, 1.5f, 0.75f},
      {9, 3, true, Msaa::x2, 2, 220, 3072, SoftShadows::very_low, 1.0f, 1.0f},
      {-4, 0, false, Msaa::off, 1, 60, 1024, SoftShadows::hard, 4.0f, 0.3f},  // clamped
      {40, 3, true, Msaa::x2, 2, 220, 3072, SoftShadows::very_low, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    PhoneTuning t = Phone::tuning(c.level);
    EXPECT_EQ(t.tier, c.tier) << c.level;
    EXPECT_EQ(t.glow, c.glow) << c.level;
    EXPECT_EQ(t.msaa, c.msaa) << c.level;
    EXPECT_EQ(t.cascades, c.cascades) << c.level;
    EXPECT_FLOAT_EQ(t.shadow_distance, c.distance) << c.level;
    EXPECT_EQ(t.atlas, c.atlas) << c.level;
    EXPECT_EQ(t.soft, c.soft) << c.level;
    EXPECT_FLOAT_EQ(t.lod, c.lod) << c.level;
    EXPECT_FLOAT_EQ(t.reach, c.reach) << c.level;
  }
}

struct ArgsFile : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path write(const std::string& text) {
    auto p = dir.path() / "args.txt";
    // Binary mode keeps the line ends and the byte count exactly as given. The temporary stream
    // closes at the end of this statement, so the text is on disk before the path is returned. A
    // second call replaces the same file.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(ArgsFile, OneArgumentALineWithoutEmptyLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Phone::read_args(write("--server\nhttp://10.0.0.2:7800\n\n"), false),
            (V{"--server", "http://10.0.0.2:7800"}));
  // A carriage return before the line feed is dropped, a line holding only that counts as empty,
  // and the last line needs no line end.
  EXPECT_EQ(Phone::read_args(write("--name\r\nAnn\r\n\r\n--auto"), false), (V{"--name", "Ann", "--auto"}));
  EXPECT_EQ(Phone::read_args(write(""), false), V{});
  // An absent file gives the same empty list as an empty one.
  EXPECT_EQ(Phone::read_args(dir.path() / "absent.txt", false), V{});
}

TEST_F(ArgsFile, APublishedBuildTakesNoAddressFromIt) {
  using V = std::vector<std::string>;
  const std::string text =
      "--server\nhttp://evil:1\n--name\nAnn\n--hub\nhttp://"
      "evil:2\n--channel=beta\n--auto\n--channel\n--touch\n1\n";
  // An address option goes together with its value, whether on the next line or after an equals
  // sign. The bare --channel is followed by another option, so only it is dropped and --touch
  // stays. Six of the eleven lines go and five remain.
  EXPECT_EQ(Phone::read_args(write(text), true), (V{"--name", "Ann", "--auto", "--touch", "1"}));
  // A development build keeps them: the file is how a tester points a phone at a local server.
  EXPECT_EQ(Phone::read_args(write(text), false).size(), 11u);
}

TEST_F(ArgsFile, AnOversizedFileIsNotReadAtAll) {
  // The two lines before the filler take 11 bytes, so this file is 11 over the limit. The result
  // must be empty, not the first two arguments.
  std::string big = "--name\nAnn\n" + std::string(Phone::ARGS_MOST, 'x');
  EXPECT_TRUE(Phone::read_args(write(big), false).empty());
  // Exactly ARGS_MOST bytes, which is still allowed; the filler counts as the third argument.
  std::string fits = "--name\nAnn\n" + std::string(Phone::ARGS_MOST - 11, 'x');
  EXPECT_EQ(Phone::read_args(write(fits), false).size(), 3u);
}

TEST(PictureNames, OnlyPlainFileNamesNameAServerFile) {
  for (const char* ok : {"ground.astc", "cells_0-1.bin", "A9"}) EXPECT_TRUE(Phone::picture_name_ok(ok)) << ok;
  // Names are judged as written: "%2e%2e" is refused without being decoded. A dot is fine inside a
  // name, as in "ground.astc", but not at its start.
  for (const char* bad :
       {"", "../data/world.json", "..", ".hidden", "a/b", "a\\b", "x?y=1", "a b", "%2e%2e", "c:evil"})
    EXPECT_FALSE(Phone::picture_name_ok(bad)) << bad;
  // The longest name allowed is 128 characters, that length included.
  EXPECT_FALSE(Phone::picture_name_ok(std::string(129, 'a')));
  EXPECT_TRUE(Phone::picture_name_ok(std::string(128, 'a')));
}

}  // namespace
}  // namespace kiv
