#pragma once
// The voice bridge transport: in development builds against the local bridge process, the voice
// worker sends raw microphone samples, orders and playback reports to the bridge over a loopback
// WebSocket at "/voice", and receives decoded audio per speaker, levels and statistics. Coding
// and carrying the voice are the bridge's business.
//
// Frames up (little-endian): a microphone frame is int32 1, int32 capture rate, then stereo
// float frames; a playback report is int32 2, then per speaker int32 id, frames received,
// frames queued and underruns. Frames down: uint32 2, uint32 flag, float level is the own
// microphone level (0 when the flag is 0); any other first word is a speaker's audio: uint32
// id, float level, 4 bytes unread, then stereo float frames at 48 kHz. Text down is a JSON
// object of statistics.
//
// The address carries the bridge's session key as its query: it is never logged, and what this
// class logs names only the port.
//
// Worker thread only: made, polled and dropped there.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv {

class WebSocket;

class VoiceBridge {
 public:
  static constexpr std::size_t BUFFER = std::size_t{1} << 20;
  static constexpr double RETRY_MS = 300;

  // The bridge's voice address for a port and session key.
  static std::string address(int port, const std::string& key);

  explicit VoiceBridge(std::string url);
  ~VoiceBridge();

  enum class State { down, connecting, up };
  // Polls the socket. A closed one is replaced by a new attempt and answers down (the caller
  // waits RETRY_MS); an attempt under way answers connecting; an open one answers up, and
  // `came_up` is set on the first pass it is seen open.
  State poll(bool& came_up);
  bool send_text(const std::string& text);
  bool send_mic(int rate, std::span<const float> stereo);
  struct Entry {
    std::uint32_t id = 0, got = 0, queued = 0, skips = 0;
  };
  bool send_report(const std::vector<Entry>& entries);
  // Everything the socket holds, oldest first.
  struct Down {
    enum Kind { stats, own, speaker, ignored } kind = ignored;
    nlohmann::json stat;        // stats
    float level = 0;            // own, speaker
    std::uint32_t id = 0;       // speaker
    std::vector<float> frames;  // speaker: interleaved stereo
  };
  std::vector<Down> take();
  // Closes the socket and polls it a few times so that the close goes out.
  void close();
  // Bytes sent and not yet written, never above BUFFER; messages refused for want of room.
  std::size_t unsent() const;
  std::size_t dropped() const { return dropped_; }

  // The wire forms, for the bridge's side of tests.
  static std::vector<std::uint8_t> mic_frame(int rate, std::span<const float> stereo);
  static std::vector<std::uint8_t> report(const std::vector<Entry>& entries);
  static Down read(bool text, std::span<const std::uint8_t> bytes);

 private:
  void connect();
  // Whether a message of that size still fits into the outbound buffer; counts it when not.
  bool fits(std::size_t bytes);
  std::string url_;
  std::unique_ptr<WebSocket> ws_;
  bool up_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace kiv
