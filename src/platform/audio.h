#pragma once
// The sound service: one mixer (see mixer.h) played through an output device, the choice of
// output device, and capture from an input device.
//
// The device is SDL2's audio output at 48 kHz in stereo floats. Without one (headless runs,
// SDL_AUDIODRIVER=dummy, or no device that opens) the null device takes its place: a thread
// that mixes at the pace of real time into memory, keeping the last second of output so that
// tests can read what would have been heard (`recent`). Both call the mixer from their own
// thread, never from the main thread.
//
// Main thread only, except where said. `open` is called once at start-up; every call before it,
// or after `close`, works on a mixer that nothing plays.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mixer.h"

namespace kiv {

class Audio {
 public:
  // The name that stands for the system's default device.
  static constexpr const char* DEFAULT = "Default";

  // Opens the output device (the null device when `headless` or without a usable one).
  static void open(bool headless);
  static void close();
  static Mixer& mixer();
  // The null device is playing (no sound reaches a speaker).
  static bool null();
  // The output's driver name ("null" for the null device) and the length of one of its output
  // buffers in seconds (0 for the null device, which no speaker waits on).
  static std::string driver();
  static double latency();

  // Output devices by name, "Default" first; the chosen one.
  static std::vector<std::string> outputs();
  static std::string output();
  // Reopens the output on that device; an unknown name opens "Default". False when it could
  // not be opened (the null device then plays).
  static bool set_output(const std::string& name);

  // Input devices by name, "Default" first (only "Default" without a sound system).
  static std::vector<std::string> inputs();
  // Capture from an input device into a ring that `take_captured` empties. False when the
  // device does not open (there is no capture under the null device).
  static bool start_capture(const std::string& name = DEFAULT);
  static void stop_capture();
  static bool capturing();
  // Mono samples at the mixer's rate captured since the last call.
  static std::vector<float> take_captured();
  // The null device's input: while a source is set, capture opens under the null device and
  // the null device's thread fills the capture ring from it (`n` mono samples at the mixer's
  // rate per call) at the pace of real time, as a microphone would. Headless runs and tests
  // speak through it; an empty function removes it. Any thread.
  using InputSource = std::function<void(float* mono, std::size_t n)>;
  static void set_null_input(InputSource source);

  // The null device's last mixed frames (interleaved stereo), at most one second; empty under
  // a real device.
  static std::vector<float> recent(std::size_t frames);
};

}  // namespace kiv
