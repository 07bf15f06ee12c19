#pragma once
// The phone profile switch and the start-up helpers that go with it, and the own-state uplink of
// client-side walking.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render_types.h"

namespace kiv {

class Main;

class Phone {
 public:
  static constexpr int NEAR = 320;  // view radius under the profile, sent as "near" in the hello
  static constexpr int EVERY = 2;   // one own-state message per this many calls

  // Fixed at program start: true on mobile platforms or when KIV_PHONE exists.
  static bool here();
  // The address to use at start: the saved one, unless the packaged default is the build's own
  // default hub and the saved one is the loopback test hub on port 7800.
  static std::string saved_server(std::string_view saved, std::string_view packaged);
  // Extra arguments from the Android argument file; none elsewhere.
  static std::vector<std::string> args();

  // Client-side walking is allowed: a place with scripts and physics, `sim` "self", `walk` not
  // "sim", and a usable in-process VM host.
  static bool walks(const Main& main);
  // The own-state uplink, called every physics tick under "self" simulation: every EVERY-th
  // call sends the scripts' walked state of the own character, unless it sits or is simulated
  // elsewhere.
  static void send(Main& main);
  // The colour-grading table as an n × n × n 3D texture of 8-bit RGBA, without mipmaps: phones
  // sample and keep it at a quarter of the float table's size. `rgb` holds n³ texels of three
  // floats, red fastest, then green, then the slice; each channel is clamped to 0 … 1 (a value
  // that is not a number counts as 0) and rounded to the nearest step, alpha is opaque. A table
  // of another size than n³ gives a texture with no levels, which the renderer refuses. Any
  // thread: the grading worker calls it.
  static TextureData small(std::span<const float> rgb, int n);
  // A memory log line under the profile: "MEM <what>: <MiB> MB, <seconds> s".
  static void note(std::string_view what);

  static Main* main;
  static long long n;  // own-state calls so far
};

}  // namespace kiv
