#pragma once
// The voice codec: turns the captured microphone into voice frames for the game socket, and the
// frames the server relays from other players back into audio, one decoder per speaker.
//
// Coding is Opus (libopus), mono at 48 kHz in 20 ms frames, voice-tuned. A frame on the wire:
//   byte 0      86, the kind byte by which the session routes it
//   byte 1      FORMAT (the coding of this payload); frames of another format are refused
//   bytes 2, 3  sequence number of the frame within its sender's stream, little-endian
//   bytes 4..7  sender: the speaker's player id, little-endian (the server writes the real one)
//   bytes 8..   the Opus packet, at most MAX_PAYLOAD bytes; none marks the end of a talk burst
// The client sends frames as they come and reads only bytes 0 and 4 to 7 itself; everything
// else is this codec's business on both ends.
//
// Capture gates out stretches of silence (a noise gate with a short hold) and evens the level
// (a slow automatic gain); both can be turned off per call. Playback keeps a small jitter buffer
// per speaker, conceals a lost frame with Opus's own concealment, and hands out audio only while
// the speaker's output buffer runs low, so latency stays near three frames.
//
// What a sender can make it keep is bounded: at most MAX_SPEAKERS speakers (the one heard from
// longest ago gives way), at most JITTER frames waiting per speaker. Malformed frames (too short,
// too long, wrong kind or format, a payload Opus refuses) are counted and dropped, never decoded.
//
// One instance belongs to one thread: it is made, used and dropped there (the voice worker).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace kiv {

class KivVoice {
 public:
  static constexpr std::uint8_t KIND = 86;
  static constexpr std::uint8_t FORMAT = 1;
  static constexpr int RATE = 48000;
  static constexpr int FRAME = 960;  // samples per 20 ms frame
  static constexpr std::size_t HEADER = 8;
  static constexpr std::size_t MAX_PAYLOAD = 400;
  static constexpr std::size_t MAX_PACKET = HEADER + MAX_PAYLOAD;
  static constexpr std::size_t MAX_SPEAKERS = 64;
  static constexpr std::size_t JITTER = 32;
  static constexpr int BITRATE = 24000;

  using Packet = std::vector<std::uint8_t>;

  // Null when Opus cannot make an encoder. `self` goes into the sender field of own frames.
  static std::unique_ptr<KivVoice> make(std::uint32_t self = 0);
  ~KivVoice();
  KivVoice(const KivVoice&) = delete;
  KivVoice& operator=(const KivVoice&) = delete;

  // Interleaved stereo samples as captured at `rate` Hz; answers the frames ready to send
  // (possibly none). Empty samples with rate 0 end the talk burst: the rest is sent padded with
  // silence, then an end frame. Null when the encoder cannot work (a rate out of 8 kHz to
  // 384 kHz, an Opus failure).
  std::optional<std::vector<Packet>> capture(std::span<const float> stereo, int rate, double now_ms,
                                             bool gate = true, bool agc = true);
  // The level of the own voice just captured: 0 silent, 1 a full-scale tone.
  float level() const { return level_; }

  // Keeps one frame for decoding for its sender; answers false when it was refused.
  bool receive(std::span<const std::uint8_t> packet, double at_ms);
  // Drops everything kept for that sender.
  void forget(std::uint32_t id);
  // The next interleaved stereo samples at 48 kHz for that speaker, or none when it has nothing
  // to add: `queued` frames still wait in its output buffer, which has run dry `skips` times.
  std::vector<float> play(std::uint32_t id, double now_ms, std::size_t queued, std::size_t skips);
  // The level of the audio just decoded for that speaker.
  float level(std::uint32_t id) const;
  std::size_t speakers() const { return speakers_.size(); }

  // Statistics: "mic" → "zero" (how many reports in a row saw only exact silence from the
  // microphone), and counts of frames sent, received, refused, late and concealed.
  nlohmann::json stats(double now_ms);

  // Reads the sender of a frame without keeping it; none for a frame that is not 8 to
  // MAX_PACKET bytes or whose byte 0 is not KIND.
  static std::optional<std::uint32_t> sender(std::span<const std::uint8_t> packet);

 private:
  KivVoice() = default;
  struct Speaker;
  Speaker* speaker(std::uint32_t id, double now_ms);
  std::optional<Packet> encode(const float* mono);
  Packet end_frame();

  OpusEncoder* enc_ = nullptr;
  std::uint32_t self_ = 0;
  std::uint16_t seq_ = 0;
  std::vector<float> pending_;  // mono samples at 48 kHz not yet a whole frame
  double resample_at_ = 0;      // position of the next output sample in the input, for other rates
  float resample_last_ = 0;     // the last input sample of the previous call
  int resample_rate_ = 0;
  bool talking_ = false;        // a burst is open: its end frame is owed
  double gate_open_until_ = 0;  // ms: the gate holds open this long after the voice drops
  float gain_ = 1;
  float level_ = 0;
  // Statistics.
  std::size_t sent_ = 0, received_ = 0, refused_ = 0, late_ = 0, concealed_ = 0;
  int zero_ = 0;
  bool heard_any_ = false, heard_sound_ = false;  // since the last report
  std::map<std::uint32_t, std::unique_ptr<Speaker>> speakers_;
};

}  // namespace kiv
