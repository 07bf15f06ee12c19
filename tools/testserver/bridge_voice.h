#pragma once
// The test server's stand-in for the development bridge's voice endpoint ("/voice"): what a
// client's voice worker sends it is logged ("bridge order deaf", "bridge order mic on",
// "bridge mic", "bridge report N"), and each microphone frame comes back as the audio of a
// speaker BRIDGE_SPEAKER with its level, beside the own-level frame; every 50th microphone frame
// also brings a statistics text. With --bridge-drop N the first connection is closed by the
// server after N microphone frames, so that a test sees the client reconnect.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiv::testserver {

class BridgeVoice {
 public:
  static constexpr std::uint32_t BRIDGE_SPEAKER = 77;
  static std::atomic<int>& drop_after();  // 0: never

  struct Answer {
    std::vector<std::pair<std::string, bool>> out;  // messages, text or not
    std::vector<std::string> lines;                 // for the log
    bool close = false;
  };
  Answer hear(bool text, const std::string& data);

 private:
  int mics_ = 0;
  bool may_drop_ = false;
  bool first_ = true;
};

}  // namespace kiv::testserver
