#pragma once
// Decoding of sound files (Ogg Vorbis through libvorbisfile, MP3 through mpg123, WAV by our own
// reader) into 16-bit PCM. The bytes usually come from a server, so they are treated as hostile:
// a truncated or damaged file answers nothing (with a logged warning), nothing reads past the
// buffer, and the decoded length is bounded. Every call is safe on any thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kiv {

// A decoded sound: interleaved signed 16-bit samples, channels in the file's own order.
struct Sound {
  int rate = 0;      // frames per second
  int channels = 0;  // 1 … SoundDecoder::kMostChannels
  std::vector<std::int16_t> samples;
  bool loop = false;
  // The looped stretch in frames, [loop_begin, loop_end); the whole sound unless a WAV file
  // names its own loop.
  std::int64_t loop_begin = 0;
  std::int64_t loop_end = 0;

  std::int64_t frames() const { return channels > 0 ? std::int64_t(samples.size()) / channels : 0; }
};

class SoundDecoder {
 public:
  enum class Kind { none, vorbis, wav, mp3 };

  static constexpr std::size_t LEAST = 16;  // shorter files are no sound at all
  static constexpr int kMostChannels = 8;
  static constexpr int kMostRate = 384000;
  // Longest sound decoded: 20 minutes at 48 kHz. Longer ones are refused rather than filling
  // memory.
  static constexpr std::int64_t kMostFrames = std::int64_t{48000} * 60 * 20;

  // The format tried first, by the first bytes: "Og" Ogg Vorbis, "R" WAV, anything else MP3;
  // none below LEAST bytes.
  static Kind sniff(std::string_view bytes);

  // The sound in any of the three formats. A file that begins with "Og" but is no Ogg Vorbis is
  // tried as MP3. Ogg Vorbis and MP3 loop as asked; a WAV file's looping is its own.
  static std::optional<Sound> decode(std::string_view bytes, bool loop = false);

  // One format each; none when the bytes are not a whole, undamaged file of that format.
  static std::optional<Sound> vorbis(std::string_view bytes);
  static std::optional<Sound> mp3(std::string_view bytes);
  static std::optional<Sound> wav(std::string_view bytes);
};

}  // namespace kiv
