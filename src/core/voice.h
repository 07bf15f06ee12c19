#pragma once
// Proximity voice chat: its stored choices (section "voice" of the settings file: "mode",
// "device", "on"), the switch on and off, the microphone mode and device. Playback of others'
// voices and sending the own come with the voice codec; until then the server's voice traffic is
// taken and dropped, and the microphone is never opened.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "platform/node.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Main;

class Voice : public Node {
 public:
  Voice() : Node("Voice") {}
  // Reads the stored choices and makes the "Voice" bus when it is not there yet.
  void setup(Main* main);
  // The server's "voice" message: players heard and their gains.
  void on_message(const nlohmann::json& message) { (void)message; }
  // One binary voice frame (first byte 86).
  void packet(std::span<const std::uint8_t> bytes) {
    (void)bytes;
    ++frames;
  }

  // Voice chat on or off: stored, the error cleared; off mutes, tells the server and stops the
  // microphone. `changed` follows every change.
  void set_on(bool on);
  // "open" or "ptt"; anything else is refused.
  void set_mode(const std::string& mode);
  void set_muted(bool muted);
  // The audio input devices by name, "Default" first.
  std::vector<std::string> devices() const;
  // Chooses the input device ("Default" when the name is not present) and stores it; an open
  // microphone reopens on it after 0.1 s.
  Task<void> set_device(std::string name);

  bool on = true;
  bool muted = true;
  std::string mode = "open";
  std::string device = "Default";
  std::string error;     // for the user; empty when none
  bool restart = false;  // the app must restart before the microphone works
  Signal<> changed;
  std::size_t frames = 0;  // voice frames received

 private:
  Main* main_ = nullptr;
};

}  // namespace kiv
