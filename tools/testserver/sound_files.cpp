#include "sound_files.h"

#include <cstdint>

namespace kiv::testserver {

namespace {

// MPEG-1 Layer III, 128 kbit/s, 48 kHz, no padding: 144 × 128000 / 48000 = 384 bytes a frame.
constexpr int FRAME = 384;
constexpr int SIDE = 17;  // side information of a mono frame

// Writes bits most significant first.
class Bits {
 public:
  explicit Bits(std::string& out, std::size_t at) : out_(out), at_(at * 8) {}
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (value >> i & 1) out_[at_ / 8] = char(std::uint8_t(out_[at_ / 8]) | (0x80 >> (at_ % 8)));
      ++at_;
    }
  }
  std::size_t at() const { return at_; }

 private:
  std::string& out_;
  std::size_t at_;
};

// One frame whose two granules hold, in the count1 region (quadruples coded by table B, where a
// quadruple's code is its four bits inverted, each non-zero value followed by its sign), a few
// low spectral lines of value ±1. `gain` is the granules' global gain: louder when larger.
std::string frame(int gain) {
  std::string f(FRAME, '\0');
  // Header: sync, MPEG-1, Layer III, no CRC; 128 kbit/s, 48 kHz; mono.
  f[0] = char(0xFF);
  f[1] = char(0xFB);
  f[2] = char(0x94);
  f[3] = char(0xC4);
  // Main data of one granule: three quadruples (12 lines), values 1,0,1,0 each, signs alternate.
  // Each quadruple is 4 code bits and 2 sign bits.
  constexpr int QUADS = 3;
  constexpr int BITS = QUADS * 6;
  Bits side(f, 4);
  side.put(0, 9);  // main data begins in this frame
  side.put(0, 5);  // private bits
  side.put(0, 4);  // scale factor sharing
  for (int g = 0; g < 2; ++g) {
    side.put(BITS, 12);  // part2_3_length: no scale factors, only the count1 region
    side.put(0, 9);      // big_values: none
    side.put(std::uint32_t(gain), 8);
    side.put(0, 4);   // scalefac_compress: no scale factor bits
    side.put(0, 1);   // no window switching
    side.put(0, 15);  // table_select ×3
    side.put(0, 4);   // region0_count
    side.put(0, 3);   // region1_count
    side.put(0, 1);   // preflag
    side.put(0, 1);   // scalefac_scale
    side.put(1, 1);   // count1 table B
  }
  Bits main(f, 4 + SIDE);
  for (int g = 0; g < 2; ++g)
    for (int q = 0; q < QUADS; ++q) {
      main.put(~0b1010u & 0xF, 4);
      main.put(q & 1, 1);
      main.put((q + 1) & 1, 1);
    }
  return f;
}

}  // namespace

const std::vector<std::string>& SoundFiles::names() {
  static const std::vector<std::string> list = {"action_footsteps_plastic", "action_jump", "action_jump_land",
                                                "impact_water"};
  return list;
}

std::string SoundFiles::stream(int frames) {
  std::string out;
  // The click fades: each frame a little quieter than the one before (a step of the global gain
  // is 1.5 dB).
  for (int i = 0; i < frames; ++i) out += frame(196 - 4 * i);
  return out;
}

std::vector<std::pair<std::string, std::string>> SoundFiles::files() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : names()) out.emplace_back("asset/rbx/sounds/" + name + ".mp3", stream(8));
  return out;
}

}  // namespace kiv::testserver
