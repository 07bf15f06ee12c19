#pragma once
// Proximity voice chat. Playback and capture come with the social HUD; for now it takes the
// server's voice traffic and drops it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/node.h"

namespace kiv {

class Main;

class Voice : public Node {
 public:
  Voice() : Node("Voice") {}
  void setup(Main* main) { main_ = main; }
  // The server's "voice" message: players heard and their gains.
  void on_message(const nlohmann::json& message) { (void)message; }
  // One binary voice frame (first byte 86).
  void packet(std::span<const std::uint8_t> bytes) {
    (void)bytes;
    ++frames;
  }

  std::size_t frames = 0;  // voice frames received

 private:
  Main* main_ = nullptr;
};

}  // namespace kiv
