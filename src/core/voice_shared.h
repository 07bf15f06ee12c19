#pragma once
// What the voice component's main thread and its worker share. Private to voice*.cpp.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/voice.h"

namespace kiv {

class AudioTap;

// A recording of the "Voice" bus by the automation hook: the worker drains the tap each pass.
struct VoiceRecording {
  std::shared_ptr<AudioTap> tap;
  int rate = 48000;
  std::size_t most = 0;  // frames kept at most
  std::mutex guard;      // guards frames and t0; held by whoever drains the tap (one reader)
  std::vector<float> frames;
  double t0 = 0;  // wall-clock seconds of the first recorded frame, 0 before any
};

struct Voice::Shared {
  std::mutex lock;  // guards every field below
  bool run = false;
  bool want_mic = false;
  bool want_talk = false;
  std::vector<std::string> orders;  // JSON texts for the codec side, oldest first
  std::deque<std::pair<std::vector<std::uint8_t>, double>> incoming;  // frames and arrival ms
  std::deque<std::vector<std::uint8_t>> outgoing;
  std::size_t dropped = 0;
  std::map<int, std::shared_ptr<Line>> lines;
  std::map<int, std::pair<double, double>> levels;  // id → level, ms when heard
  std::string mic_error;
  json stat = json::object();
  std::shared_ptr<const std::vector<float>> file;  // the stand-in microphone, null for the real one
  std::string device = "Default";                  // the input device the worker opens
  std::shared_ptr<VoiceRecording> rec;             // the hook's recording, null when none
};

}  // namespace kiv
