/*
 * Turns the bytes of a sound file into interleaved 16-bit samples, or into an empty result plus a
 * logged warning. decode picks a reader from the first bytes: the Ogg reader checks page structure
 * and checksums before it pulls floats from the library, the MP3 reader feeds the whole buffer at
 * once, and the WAV reader walks the chunks itself. Each reader checks rate and channel count
 * before it stores samples, and tests the length limit before it grows the output. The checksum
 * table and the MP3 library are set up once and then shared by later calls.
 */
#include "sound_decoder.h"

#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace kiv {

namespace {

std::optional<Sound> refuse(std::string_view what, std::string_view why) {
  log::warning("sound refused (" + std::string(what) + "): " + std::string(why));
  return std::nullopt;
}

// No bounds check here: the caller must have made sure that four bytes exist at `at`. Bytes are
// taken as unsigned, low byte first, so 80 BB 00 00 gives 48000.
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
  // Tested before the clamp, which lets NaN through, and std::lround has no defined result for it.
  if (!(v == v)) return 0;  // NaN
  v = std::clamp(v, -1.0, 1.0);
  return std::int16_t(std::lround(v * 32767.0));
}

// ---- Ogg pages ----

std::uint32_t ogg_crc(const unsigned char* p, std::size_t n, std::uint32_t crc) {
  // Built on the first call; a local static is initialised once even when threads race. Passing an
  // earlier result as `crc` continues the checksum over separate pieces.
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

// The decoder would play a cut-off or damaged stream up to the damage; we want such a file
// refused instead. So the pages must tile the whole buffer, each with its checksum right, and the
// last one must end the stream.
bool ogg_whole(std::string_view b, std::string& why) {
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t at = 0;
  bool ended = false;
  while (at < b.size()) {
    if (ended) return why = "bytes after the end of the stream", false;
    if (b.size() - at < 27 || b.compare(at, 4, "OggS") != 0 || u[at + 4] != 0)
      return why = "broken page header", false;
    const std::size_t segments = u[at + 26];
    if (b.size() - at < 27 + segments) return why = "truncated page", false;
    std::size_t body = 0;
    // The segment table holds one length per byte: two segments of 255 and 10 make a page of 27 +
    // 2 + 265 = 294 bytes.
    for (std::size_t i = 0; i < segments; ++i) body += u[at + 27 + i];
    const std::size_t page = 27 + segments + body;
    if (b.size() - at < page) return why = "truncated page", false;
    // The checksum is computed with its own four bytes at offset 22 taken as zero, so zeros are
    // fed in their place.
    std::uint32_t crc = ogg_crc(u + at, 22, 0);
    const unsigned char zero[4] = {0, 0, 0, 0};
    crc = ogg_crc(zero, 4, crc);
    crc = ogg_crc(u + at + 26, page - 26, crc);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing skips the checksum so that mutated pages reach the decoder.
    if (crc != u32_at(b, at + 22)) return why = "page checksum mismatch", false;
#endif
    // Only the last page may carry this flag: anything after it is refused at the top of the loop.
    // An empty buffer never sets it and is refused too.
    ended = (u[at + 5] & 0x04) != 0;
    at += page;
  }
  if (!ended) return why = "stream not ended (truncated)", false;
  return true;
}

// libvorbisfile reads the file through these, as a stream it cannot seek in: one pass, front
// to back.
struct OggSource {
  std::string_view bytes;
  std::size_t at = 0;
};

std::size_t ogg_read(void* to, std::size_t size, std::size_t count, void* source) {
  auto* s = static_cast<OggSource*>(source);
  if (size == 0) return 0;
  const std::size_t n = std::min(count, (s->bytes.size() - s->at) / size);
  std::memcpy(to, s->bytes.data() + s->at, n * size);
  s->at += n * size;
  return n;
}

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
  // Relies on wav having admitted only 32 or 64 bits for floats. The bits are put together in an
  // integer and then copied, so neither alignment nor the machine's byte order matters.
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
      // 8-bit samples are unsigned with silence at 128: 0 gives -32768 and 255 gives 32512.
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
  // One letter is enough because wav checks the full header; a file starting with R that fails
  // there is not tried as MP3.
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
    // Returns at once so that the block below does not overwrite the loop read from the file.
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
  if (!ogg_whole(bytes, why)) return refuse("vorbis", why);
  OggSource source{bytes};
  // With no seek function the library treats the source as a one-way stream, and with no close
  // function ov_clear leaves the buffer alone.
  const ov_callbacks io{ogg_read, nullptr, nullptr, nullptr};
  OggVorbis_File file;
  if (const int r = ov_open_callbacks(&source, &file, nullptr, 0, io); r != 0)
    return refuse("vorbis", "no Vorbis stream (error " + std::to_string(r) + ")");
  struct Close {
    OggVorbis_File* f;
    ~Close() { ov_clear(f); }
  } close{&file};
  const vorbis_info* info = ov_info(&file, -1);
  if (!info) return refuse("vorbis", "no Vorbis stream");
  Sound s;
  // The library's rate is a long; capping it before the cast keeps a huge value from wrapping into
  // a plausible one, and shape_ok then refuses it.
  s.rate = int(std::min<long>(info->rate, INT32_MAX));
  s.channels = info->channels;
  if (!shape_ok(s.rate, s.channels)) return refuse("vorbis", "unsupported rate or channel count");
  // Floats, converted here: a damaged stream can decode to wild values, which are clipped (and
  // NaN silenced). Channels stay in the stream's own order.
  constexpr int kChunk = 4096;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long got = ov_read_float(&file, &pcm, kChunk, &link);
    if (got == 0) break;
    if (got < 0) return refuse("vorbis", "damaged stream (error " + std::to_string(got) + ")");
    // A new stream chained on would refill the same info record: compare with what was kept.
    const vorbis_info* now = ov_info(&file, -1);
    if (!now || now->channels != s.channels || now->rate != s.rate)
      return refuse("vorbis", "format changes mid-stream");
    // `got` counts frames, not samples: 1024 stereo frames add 2048 entries. The limit is tested
    // before the resize, so a long file cannot grow the vector past it.
    if (s.frames() + got > kMostFrames) return refuse("vorbis", "too long");
    const std::size_t was = s.samples.size();
    s.samples.resize(was + std::size_t(got) * std::size_t(s.channels));
    std::int16_t* out = s.samples.data() + was;
    for (long i = 0; i < got; ++i)
      for (int c = 0; c < s.channels; ++c) *out++ = clamp16(pcm[c][i]);
  }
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
  // The whole file goes in at once, so a later request for more input means the end of the data.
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
      // A change of format is accepted until the first sample is stored; after that the samples
      // would no longer share one rate and channel count.
      if (!s.samples.empty() && (rate != s.rate || channels != s.channels))
        return refuse("mp3", "format changes mid-stream");
      s.rate = int(rate);
      s.channels = channels;
      if (!shape_ok(s.rate, s.channels) || encoding != MPG123_ENC_SIGNED_16)
        return refuse("mp3", "unsupported format");
    } else if (r != MPG123_OK && r != MPG123_NEED_MORE && r != MPG123_DONE) {
      return refuse("mp3", mpg123_plain_strerror(r));
    }
    // Handled before the end test below, since the final read can return samples together with its
    // end status.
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
  // Drops an incomplete last frame: 7 stereo samples become 6.
  s.samples.resize(s.samples.size() - s.samples.size() % std::size_t(s.channels));
  // The decoder waits for the rest of a cut-off last frame: bytes it still holds that begin with
  // a frame sync mean the file was truncated.
  long left = 0;
  double unused = 0;
  // The sync test needs two bytes, and the size test keeps the tail pointer within the buffer.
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
  // `at` never passes the end, because each size is checked against what remains, so the unsigned
  // subtraction cannot wrap. A repeated chunk replaces the earlier one. Conversion waits until the
  // walk is over, so the format may also follow the data.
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
      // Widened before adding one, so the largest stored end does not wrap; a stored loop of 100
      // to 199 becomes [100, 200).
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
  // With channels and bits already checked, a matching block is at least 1, so the division below
  // cannot be by zero. It also means samples are packed without gaps, as the conversion loop
  // assumes.
  if (f.block != width * f.channels) return refuse("wav", "block size disagrees with the format");
  // Bytes of an incomplete last frame are left out: 10 bytes in blocks of 4 give 2 frames.
  const std::int64_t frames = std::int64_t(data.size()) / f.block;
  if (frames == 0) return refuse("wav", "no samples");
  if (frames > kMostFrames) return refuse("wav", "too long");
  Sound s;
  s.rate = f.rate;
  s.channels = f.channels;
  s.samples.resize(std::size_t(frames) * std::size_t(f.channels));
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = wav_sample(p + i * std::size_t(width), f);
  // A loop that is empty, reversed or reaches past the samples is ignored: the sound then does not
  // loop and its range is all frames.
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
