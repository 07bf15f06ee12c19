#include "sound_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/log.h"

// Declarations only here; the implementation is compiled at the end of this file, so that its
// many one-letter macros do not leak into our code.
#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#include <stb/stb_vorbis.h>

namespace kiv {

namespace {

std::optional<Sound> refuse(std::string_view what, std::string_view why) {
  log::warning("sound refused (" + std::string(what) + "): " + std::string(why));
  return std::nullopt;
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint16_t(p[0] | p[1] << 8);
}

bool shape_ok(int rate, int channels) {
  return rate > 0 && rate <= SoundDecoder::kMostRate && channels > 0 &&
         channels <= SoundDecoder::kMostChannels;
}

// A float sample in -1 … 1 as 16 bits; beyond is clipped, NaN is silence.
std::int16_t clamp16(double v) {
  if (!(v == v)) return 0;  // NaN
  v = std::clamp(v, -1.0, 1.0);
  return std::int16_t(std::lround(v * 32767.0));
}

// ---- Ogg pages ----

std::uint32_t ogg_crc(const unsigned char* p, std::size_t n, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xff];
  return crc;
}

// The comment header (the stream's second packet): "\x03vorbis", a vendor text, a count and that
// many texts, each a u32 length and its bytes. stb trusts these lengths and, when one is absurd,
// writes before its vendor text or walks a list it failed to allocate; so every length must fit
// inside the packet.
bool comments_fit(std::string_view p) {
  if (p.size() < 7 || p.compare(0, 7, "\x03vorbis") != 0) return false;
  std::size_t at = 7;
  auto text = [&] {
    if (p.size() - at < 4) return false;
    const std::uint32_t n = u32_at(p, at);
    at += 4;
    if (n > p.size() - at) return false;
    at += n;
    return true;
  };
  if (!text() || p.size() - at < 4) return false;
  const std::uint32_t count = u32_at(p, at);
  at += 4;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!text()) return false;
  return true;
}

// The decoder would play a cut-off or damaged stream up to the damage; we want such a file
// refused instead. So the pages must tile the whole buffer, each with its checksum right, the
// last one must end the stream, and the comment header must hold together.
bool ogg_whole(std::string_view b, std::string& why) {
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t at = 0;
  bool ended = false;
  int packets = 0;  // whole packets seen, up to the comment header
  std::string packet, comments;
  while (at < b.size()) {
    if (ended) return why = "bytes after the end of the stream", false;
    if (b.size() - at < 27 || b.compare(at, 4, "OggS") != 0 || u[at + 4] != 0)
      return why = "broken page header", false;
    const std::size_t segments = u[at + 26];
    if (b.size() - at < 27 + segments) return why = "truncated page", false;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += u[at + 27 + i];
    const std::size_t page = 27 + segments + body;
    if (b.size() - at < page) return why = "truncated page", false;
    std::uint32_t crc = ogg_crc(u + at, 22, 0);
    const unsigned char zero[4] = {0, 0, 0, 0};
    crc = ogg_crc(zero, 4, crc);
    crc = ogg_crc(u + at + 26, page - 26, crc);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing skips the checksum so that mutated pages reach the decoder.
    if (crc != u32_at(b, at + 22)) return why = "page checksum mismatch", false;
#endif
    std::size_t off = at + 27 + segments;
    for (std::size_t i = 0; i < segments && packets < 2; ++i) {
      const std::size_t lace = u[at + 27 + i];
      if (packets == 1) packet.append(b.substr(off, lace));
      off += lace;
      if (lace < 255 && ++packets == 2) comments = std::move(packet);
    }
    ended = (u[at + 5] & 0x04) != 0;
    at += page;
  }
  if (!ended) return why = "stream not ended (truncated)", false;
  if (packets < 2 || !comments_fit(comments)) return why = "broken comment header", false;
  return true;
}

// The Vorbis decoder's arena: it starts at 256 KiB and doubles while the set-up needs more, up to
// this much beyond four times the file (what its comments can take).
constexpr std::size_t kFirstArena = std::size_t{256} << 10;
constexpr std::size_t kMostArena = std::size_t{32} << 20;

// ---- WAV ----

struct WavFormat {
  int tag = 0;  // 1 integer PCM, 3 float
  int channels = 0;
  int rate = 0;
  int block = 0;
  int bits = 0;
};

// One sample of the data chunk, as signed 16 bits.
std::int16_t wav_sample(const unsigned char* p, const WavFormat& f) {
  if (f.tag == 3) {
    if (f.bits == 32) {
      std::uint32_t raw = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24;
      float v;
      std::memcpy(&v, &raw, 4);
      return clamp16(v);
    }
    std::uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = raw << 8 | p[i];
    double v;
    std::memcpy(&v, &raw, 8);
    return clamp16(v);
  }
  switch (f.bits) {
    case 8:
      return std::int16_t((int(p[0]) - 128) * 256);
    case 16:
      return std::int16_t(p[0] | p[1] << 8);
    case 24:
      return std::int16_t(p[1] | p[2] << 8);
    default:  // 32
      return std::int16_t(p[2] | p[3] << 8);
  }
}

}  // namespace

SoundDecoder::Kind SoundDecoder::sniff(std::string_view bytes) {
  if (bytes.size() < LEAST) return Kind::none;
  if (bytes.starts_with("Og")) return Kind::vorbis;
  if (bytes[0] == 'R') return Kind::wav;
  return Kind::mp3;
}

std::optional<Sound> SoundDecoder::decode(std::string_view bytes, bool loop) {
  std::optional<Sound> s;
  switch (sniff(bytes)) {
    case Kind::none:
      return refuse("any", "fewer than 16 bytes");
    case Kind::vorbis:
      s = vorbis(bytes);
      if (!s) s = mp3(bytes);
      break;
    case Kind::wav:
      return wav(bytes);
    case Kind::mp3:
      s = mp3(bytes);
      break;
  }
  if (s) {
    s->loop = loop;
    s->loop_begin = 0;
    s->loop_end = s->frames();
  }
  return s;
}

std::optional<Sound> SoundDecoder::vorbis(std::string_view bytes) {
  std::string why;
  if (bytes.size() > std::size_t(INT32_MAX)) return refuse("vorbis", "file too large");
  if (!ogg_whole(bytes, why)) return refuse("vorbis", why);
  // stb's set-up leaks tables of its own when it refuses a damaged stream. Inside an arena of
  // ours nothing leaks, and a hostile file cannot make it allocate without bound.
  int error = 0;
  std::vector<char> arena;
  stb_vorbis* v = nullptr;
  for (std::size_t size = kFirstArena; size <= kMostArena + 4 * bytes.size() && !v; size *= 2) {
    arena.resize(size);
    const stb_vorbis_alloc alloc{arena.data(), int(size)};
    v = stb_vorbis_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                               &error, &alloc);
    if (error != VORBIS_outofmem) break;
  }
  if (!v) return refuse("vorbis", "no Vorbis stream (error " + std::to_string(error) + ")");
  const stb_vorbis_info info = stb_vorbis_get_info(v);
  Sound s;
  s.rate = int(info.sample_rate);
  s.channels = info.channels;
  if (!shape_ok(s.rate, s.channels)) {
    stb_vorbis_close(v);
    return refuse("vorbis", "unsupported rate or channel count");
  }
  // Floats, converted here: stb's own 16-bit conversion overflows on the wild values a damaged
  // stream decodes to, where ours clips them (and silences NaN).
  constexpr int kChunk = 4096;
  std::vector<float> chunk(std::size_t(kChunk) * s.channels);
  for (;;) {
    const int got = stb_vorbis_get_samples_float_interleaved(v, s.channels, chunk.data(), int(chunk.size()));
    if (got <= 0) break;
    if (s.frames() + got > kMostFrames) {
      stb_vorbis_close(v);
      return refuse("vorbis", "too long");
    }
    const std::size_t n = std::size_t(got) * std::size_t(s.channels);
    for (std::size_t i = 0; i < n; ++i) s.samples.push_back(clamp16(chunk[i]));
  }
  stb_vorbis_close(v);
  if (s.samples.empty()) return refuse("vorbis", "no samples");
  return s;
}

std::optional<Sound> SoundDecoder::mp3(std::string_view bytes) {
  static std::once_flag init;
  std::call_once(init, [] { mpg123_init(); });
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return refuse("mp3", "no decoder");
  struct Close {
    mpg123_handle* h;
    ~Close() { mpg123_delete(h); }
  } close{h};
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Always 16-bit output, at the stream's own rate and channel count.
  mpg123_format_none(h);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i)
    mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(h) != MPG123_OK) return refuse("mp3", "no decoder");
  if (mpg123_feed(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != MPG123_OK)
    return refuse("mp3", "feed failed");

  Sound s;
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    std::size_t done = 0;
    const int r = mpg123_read(h, chunk.data(), chunk.size(), &done);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h, &rate, &channels, &encoding);
      if (!s.samples.empty() && (rate != s.rate || channels != s.channels))
        return refuse("mp3", "format changes mid-stream");
      s.rate = int(rate);
      s.channels = channels;
      if (!shape_ok(s.rate, s.channels) || encoding != MPG123_ENC_SIGNED_16)
        return refuse("mp3", "unsupported format");
    } else if (r != MPG123_OK && r != MPG123_NEED_MORE && r != MPG123_DONE) {
      return refuse("mp3", mpg123_plain_strerror(r));
    }
    if (done > 0) {
      if (s.channels == 0) return refuse("mp3", "samples before a format");
      const std::size_t n = done / 2;
      if (s.frames() + std::int64_t(n) / s.channels > kMostFrames) return refuse("mp3", "too long");
      const std::size_t was = s.samples.size();
      s.samples.resize(was + n);
      std::memcpy(s.samples.data() + was, chunk.data(), n * 2);
    }
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
  }
  if (s.samples.empty() || s.channels == 0) return refuse("mp3", "no frames");
  s.samples.resize(s.samples.size() - s.samples.size() % std::size_t(s.channels));
  // The decoder waits for the rest of a cut-off last frame: bytes it still holds that begin with
  // a frame sync mean the file was truncated.
  long left = 0;
  double unused = 0;
  if (mpg123_getstate(h, MPG123_BUFFERFILL, &left, &unused) == MPG123_OK && left >= 2 &&
      std::size_t(left) <= bytes.size()) {
    const auto* tail =
        reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - std::size_t(left));
    if (tail[0] == 0xff && (tail[1] & 0xe0) == 0xe0) return refuse("mp3", "last frame truncated");
  }
  return s;
}

std::optional<Sound> SoundDecoder::wav(std::string_view b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return refuse("wav", "no RIFF WAVE header");
  WavFormat f;
  bool have_format = false;
  std::string_view data;
  bool have_data = false;
  std::int64_t loop_begin = 0, loop_end = 0;
  bool looped = false;
  std::size_t at = 12;
  while (b.size() - at >= 8) {
    const std::string_view id = b.substr(at, 4);
    const std::uint32_t size = u32_at(b, at + 4);
    at += 8;
    if (size > b.size() - at) return refuse("wav", "chunk longer than the file (truncated)");
    const std::string_view body = b.substr(at, size);
    if (id == "fmt ") {
      if (size < 16) return refuse("wav", "short format chunk");
      f.tag = u16_at(body, 0);
      f.channels = u16_at(body, 2);
      f.rate = int(u32_at(body, 4) & 0x7fffffff);
      f.block = u16_at(body, 12);
      f.bits = u16_at(body, 14);
      if (f.tag == 0xfffe) {  // extensible: the real format is the first two bytes of its sub-format
        if (size < 26) return refuse("wav", "short extensible format chunk");
        f.tag = u16_at(body, 24);
      }
      have_format = true;
    } else if (id == "data") {
      data = body;
      have_data = true;
    } else if (id == "smpl" && size >= 36 + 24 && u32_at(body, 28) > 0) {
      // The first sampler loop; its end frame is inclusive.
      loop_begin = u32_at(body, 36 + 8);
      loop_end = std::int64_t(u32_at(body, 36 + 12)) + 1;
      looped = true;
    }
    at += size;
    if (size % 2 && at < b.size()) ++at;  // chunks are padded to even lengths
  }
  if (!have_format) return refuse("wav", "no format chunk");
  if (!have_data) return refuse("wav", "no data chunk");
  const bool integer = f.tag == 1 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  const bool floating = f.tag == 3 && (f.bits == 32 || f.bits == 64);
  if (!integer && !floating) return refuse("wav", "unsupported sample format");
  if (!shape_ok(f.rate, f.channels)) return refuse("wav", "unsupported rate or channel count");
  const int width = f.bits / 8;
  if (f.block != width * f.channels) return refuse("wav", "block size disagrees with the format");
  const std::int64_t frames = std::int64_t(data.size()) / f.block;
  if (frames == 0) return refuse("wav", "no samples");
  if (frames > kMostFrames) return refuse("wav", "too long");
  Sound s;
  s.rate = f.rate;
  s.channels = f.channels;
  s.samples.resize(std::size_t(frames) * std::size_t(f.channels));
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = wav_sample(p + i * std::size_t(width), f);
  if (looped && loop_begin < loop_end && loop_end <= frames) {
    s.loop = true;
    s.loop_begin = loop_begin;
    s.loop_end = loop_end;
  } else {
    s.loop_end = frames;
  }
  return s;
}

}  // namespace kiv

// The Vorbis decoder itself, compiled once, in this file only.
#undef STB_VORBIS_HEADER_ONLY
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#ifdef __clang__
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#endif
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb/stb_vorbis.h>
#pragma GCC diagnostic pop
