// The sound decoder: which format is tried by the first bytes, WAV sample layouts and loops, the
// Ogg Vorbis and MP3 fixtures (a 0.2 s 440 Hz tone at 22050 Hz, mono), and refusal of truncated
// or damaged files.
#include "platform/sound_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/log.h"

namespace kiv {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KIV_FIXTURES) + "/sound/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void chunk(std::string& out, const char* id, const std::string& body) {
  out.append(id, 4);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() % 2) out += '\0';
}

std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::uint16_t block = 0) {
  std::string f;
  if (!block) block = static_cast<std::uint16_t>(channels * bits / 8);
  put(f, tag);
  put(f, channels);
  put(f, rate);
  put<std::uint32_t>(f, rate * block);
  put(f, block);
  put(f, bits);
  return f;
}

// A RIFF WAVE file of the given chunks, in order.
std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  put<std::uint32_t>(out, static_cast<std::uint32_t>(4 + chunks.size()));
  return out + "WAVE" + chunks;
}

std::string wav(const std::string& fmt, const std::string& data, const std::string& extra = "") {
  std::string c;
  chunk(c, "fmt ", fmt);
  c += extra;
  chunk(c, "data", data);
  return riff(c);
}

// The strength of one frequency in one channel (Goertzel), as the amplitude of a sine of that
// frequency in full-scale units, over frames [from, to).
double amplitude_at(const Sound& s, int channel, double hz, std::int64_t from, std::int64_t to) {
  const double w = 2 * M_PI * hz / s.rate, k = 2 * std::cos(w);
  double a = 0, b = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double x = s.samples[std::size_t(i * s.channels + channel)] / 32767.0;
    const double n = x + k * a - b;
    b = a;
    a = n;
  }
  const double power = a * a + b * b - k * a * b;
  return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

// Swings through zero between -1000 and 1000 (so that coding noise in silence does not count): a
// 440 Hz tone makes about 880 a second.
int crossings(const Sound& s) {
  int n = 0, side = 0;
  for (std::int16_t v : s.samples) {
    const int now = v > 1000 ? 1 : v < -1000 ? -1 : 0;
    if (now && side && now != side) ++n;
    if (now) side = now;
  }
  return n;
}

class SoundDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_quiet(true); }
  void TearDown() override { log::set_quiet(false); }
};

TEST_F(SoundDecoderTest, FirstBytesChooseTheFormat) {
  using K = SoundDecoder::Kind;
  const std::string pad(16, 'x');
  struct Case {
    std::string bytes;
    K kind;
  } cases[] = {
      {"", K::none},
      {std::string("OggS") + std::string(11, '\0'), K::none},  // 15 bytes: too short for anything
      {"OggS" + pad, K::vorbis},
      {"Og" + pad, K::vorbis},
      {"RIFF" + pad, K::wav},
      {"R" + pad, K::wav},
      {"ID3" + pad, K::mp3},
      {"\xff\xfb\x90\x00" + pad, K::mp3},
      {"oggS" + pad, K::mp3},
      {"riff" + pad, K::mp3},
  };
  for (const Case& c : cases) EXPECT_EQ(SoundDecoder::sniff(c.bytes), c.kind) << c.bytes;
}

TEST_F(SoundDecoderTest, WavSampleLayoutsBecomeSixteenBits) {
  // Three frames of two channels: full scale up, full scale down, silence.
  struct Case {
    const char* name;
    std::uint16_t tag, bits;
    std::string data;
    std::vector<std::int16_t> want;
  };
  auto ints = [](int width, std::vector<std::int64_t> v) {
    std::string out;
    for (std::int64_t x : v) out.append(reinterpret_cast<const char*>(&x), width);  // little-endian host
    return out;
  };
  auto floats = [](std::vector<float> v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
  };
  auto doubles = [](std::vector<double> v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8);
  };
  const std::vector<std::int16_t> ramp = {32767, -32768, 0, 0, 256, -256};
  Case cases[] = {
      {"8-bit", 1, 8, ints(1, {255, 0, 128, 128, 129, 127}), {32512, -32768, 0, 0, 256, -256}},
      {"16-bit", 1, 16, ints(2, {32767, -32768, 0, 0, 256, -256}), ramp},
      {"24-bit", 1, 24, ints(3, {0x7fffff, -0x800000, 0, 0, 0x10000, -0x10000}), ramp},
      {"32-bit", 1, 32, ints(4, {0x7fffffff, -0x7fffffff - 1, 0, 0, 0x1000000, -0x1000000}), ramp},
      // Float beyond ±1 is clipped; NaN becomes silence.
      {"float",
       3,
       32,
       floats({2.0f, -1.0f, NAN, 0.0f, 256 / 32767.0f, -256 / 32767.0f}),
       {32767, -32767, 0, 0, 256, -256}},
      {"double",
       3,
       64,
       doubles({1.0, -1.0, 0.0, 0.0, 256 / 32767.0, -256 / 32767.0}),
       {32767, -32767, 0, 0, 256, -256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = SoundDecoder::decode(wav(fmt_body(c.tag, 2, 8000, c.bits), c.data));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rate, 8000);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->frames(), 3);
    EXPECT_EQ(s->samples, c.want);
  }
}

TEST_F(SoundDecoderTest, WavExtensibleFormatAndUnknownChunksAreRead) {
  std::string ext = fmt_body(0xfffe, 1, 44100, 16);
  put<std::uint16_t>(ext, 22);     // extension size
  put<std::uint16_t>(ext, 16);     // valid bits
  put<std::uint32_t>(ext, 4);      // channel mask
  put<std::uint16_t>(ext, 1);      // sub-format: PCM …
  ext += std::string(14, '\x01');  // … and the rest of its GUID
  std::string odd;
  chunk(odd, "LIST", "abc");  // an odd length, padded
  auto s = SoundDecoder::wav(wav(ext, std::string("\x01\x00\xff\xff", 4), odd));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rate, 44100);
  EXPECT_EQ(s->samples, (std::vector<std::int16_t>{1, -1}));
}

TEST_F(SoundDecoderTest, WavLoopsOnlyByItsOwnSamplerChunk) {
  const std::string data(2 * 8, '\0');  // 8 frames, mono 16-bit
  auto sampler = [](std::uint32_t begin, std::uint32_t end) {
    std::string body(36, '\0');
    const std::uint32_t loops = 1;
    std::memcpy(&body[28], &loops, 4);
    put<std::uint32_t>(body, 0);  // cue id
    put<std::uint32_t>(body, 0);  // forward
    put(body, begin);
    put(body, end);  // inclusive
    put<std::uint32_t>(body, 0);
    put<std::uint32_t>(body, 0);
    std::string c;
    chunk(c, "smpl", body);
    return c;
  };
  const std::string fmt = fmt_body(1, 1, 8000, 16);

  auto looped = SoundDecoder::decode(wav(fmt, data, sampler(2, 5)), false);
  ASSERT_TRUE(looped);
  EXPECT_TRUE(looped->loop);
  EXPECT_EQ(looped->loop_begin, 2);
  EXPECT_EQ(looped->loop_end, 6);

  // Asking for a loop does not make a WAV file loop; a loop past the end is ignored.
  for (const std::string& file : {wav(fmt, data), wav(fmt, data, sampler(2, 8))}) {
    auto plain = SoundDecoder::decode(file, true);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->loop);
    EXPECT_EQ(plain->loop_end, 8);
  }
}

TEST_F(SoundDecoderTest, BrokenWavFilesAnswerNothing) {
  const std::string fmt = fmt_body(1, 2, 8000, 16);
  const std::string data(4 * 10, '\x10');
  std::string huge;
  huge.append("data");
  put<std::uint32_t>(huge, 0xffffffffu);
  huge += data;
  std::string only_fmt;
  chunk(only_fmt, "fmt ", fmt);
  std::string only_data;
  chunk(only_data, "data", data);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no WAVE tag", std::string("RIFF\x10\0\0\0WAVX", 12) + std::string(20, '\0')},
      {"data longer than the file", riff(only_fmt + huge)},
      {"no format chunk", riff(only_data)},
      {"no data chunk", riff(only_fmt)},
      {"short format chunk", wav(fmt.substr(0, 14), data)},
      {"block size disagrees", wav(fmt_body(1, 2, 8000, 16, 2), data)},
      {"12-bit samples", wav(fmt_body(1, 2, 8000, 12, 4), data)},
      {"compressed samples", wav(fmt_body(2, 2, 8000, 16), data)},
      {"16-bit float", wav(fmt_body(3, 2, 8000, 16), data)},
      {"no channels", wav(fmt_body(1, 0, 8000, 16, 2), data)},
      {"too many channels", wav(fmt_body(1, 9, 8000, 16), std::string(18 * 4, '\0'))},
      {"rate zero", wav(fmt_body(1, 2, 0, 16), data)},
      {"no whole frame", wav(fmt, "abc")},
      {"not RIFF at all", "R" + std::string(40, '\0')},
  };
  for (const Case& c : cases) EXPECT_FALSE(SoundDecoder::decode(c.bytes)) << c.name;
}

TEST_F(SoundDecoderTest, EveryCutOfAWavFileAnswersNothing) {
  const std::string file = wav(fmt_body(1, 1, 8000, 16), std::string(2 * 50, '\x22'));
  ASSERT_TRUE(SoundDecoder::decode(file));
  for (std::size_t n = 0; n < file.size(); ++n)
    EXPECT_FALSE(SoundDecoder::decode(file.substr(0, n))) << "cut at " << n;
}

TEST_F(SoundDecoderTest, VorbisAndMp3FixturesDecodeToTheTone) {
  struct Case {
    const char* file;
    std::int64_t least_frames;
  } cases[] = {{"tone.ogg", 4410}, {"tone.mp3", 4410}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    ASSERT_GT(bytes.size(), 500u);
    for (bool loop : {false, true}) {
      auto s = SoundDecoder::decode(bytes, loop);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->rate, 22050);
      EXPECT_EQ(s->channels, 1);
      EXPECT_GE(s->frames(), c.least_frames);
      EXPECT_LT(s->frames(), c.least_frames * 2);
      EXPECT_EQ(s->loop, loop);
      EXPECT_EQ(s->loop_end, s->frames());
      // 0.2 s of 440 Hz: about 176 sign changes over the tone, whatever the padding.
      EXPECT_NEAR(crossings(*s), 176, 20);
    }
  }
}

// surround.ogg: 0.25 s at 44100 Hz, six channels in Vorbis order (front left, centre, front
// right, rear left, rear right, LFE), each a clean sine of its own frequency and level. Made
// with oggenc -q 0 from a generated WAV file.
TEST_F(SoundDecoderTest, SurroundVorbisKeepsEachChannelsToneAndLevel) {
  const double hz[6] = {330, 610, 470, 750, 890, 110};
  const double level[6] = {0.10, 0.18, 0.14, 0.22, 0.26, 0.30};
  auto s = SoundDecoder::decode(fixture("surround.ogg"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rate, 44100);
  ASSERT_EQ(s->channels, 6);
  ASSERT_GE(s->frames(), 11025);
  // The middle of the sound, clear of the encoder's ramps at either end.
  const std::int64_t from = 2000, to = 9000;
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    // The encoder codes the LFE channel coarsely; the others keep their level closely.
    EXPECT_NEAR(amplitude_at(*s, c, hz[c], from, to), level[c], level[c] * (c == 5 ? 0.2 : 0.1));
    for (int other = 0; other < 6; ++other) {
      if (other != c) {
        EXPECT_LT(amplitude_at(*s, c, hz[other], from, to), 0.01) << hz[other] << " Hz";
      }
    }
  }
}

// hot.ogg: a full-scale 440 Hz square wave, mono; its decoded waveform overshoots full scale
// and must come out clipped, not wrapped around.
TEST_F(SoundDecoderTest, VorbisBeyondFullScaleIsClipped) {
  auto s = SoundDecoder::decode(fixture("hot.ogg"));
  ASSERT_TRUE(s);
  ASSERT_GT(s->frames(), 2000);
  EXPECT_EQ(*std::max_element(s->samples.begin(), s->samples.end()), 32767);
  EXPECT_EQ(*std::min_element(s->samples.begin(), s->samples.end()), -32767);
  // Wrapped samples would flip sign in the middle of a half wave.
  EXPECT_NEAR(crossings(*s), 88, 6);
}

TEST_F(SoundDecoderTest, AnOggLookingFileThatIsNoVorbisIsTriedAsMp3) {
  auto s = SoundDecoder::decode("Og" + fixture("tone.mp3"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rate, 22050);
}

TEST_F(SoundDecoderTest, TruncatedOrDamagedVorbisAndMp3AnswerNothing) {
  for (const char* name : {"tone.ogg", "tone.mp3"}) {
    const std::string bytes = fixture(name);
    for (std::size_t cut :
         {bytes.size() - 1, bytes.size() - 37, bytes.size() / 2 + 3, std::size_t{300}, std::size_t{15}})
      EXPECT_FALSE(SoundDecoder::decode(bytes.substr(0, cut))) << name << " cut at " << cut;
  }
  // A changed byte inside a Vorbis page, and bytes after its stream's end.
  std::string ogg = fixture("tone.ogg");
  ogg[ogg.size() / 2] ^= 0x40;
  EXPECT_FALSE(SoundDecoder::decode(ogg));
  EXPECT_FALSE(SoundDecoder::vorbis(fixture("tone.ogg") + "OggS"));
  // Noise is no MP3.
  std::string noise(4000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  EXPECT_FALSE(SoundDecoder::decode("\x01" + noise));
}

}  // namespace
}  // namespace kiv
