#pragma once
// The phone profile switch and the start-up helpers that go with it, and the own-state uplink of
// client-side walking.
#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render_types.h"
#include "platform/task.h"

namespace kiv {

class Main;
class Node;
class RenderServer;
struct Image;

// The phone's own quality for one level index: what `tune` puts on the main view, the sun's
// shadows and the world.
struct PhoneTuning {
  int tier = 0;
  bool glow = false;
  Msaa msaa = Msaa::off;
  int cascades = 1;  // 1: a single orthogonal shadow
  float shadow_distance = 60;
  int atlas = 1024;
  SoftShadows soft = SoftShadows::hard;
  float lod = 4;  // mesh detail threshold
  float reach = 0.3f;
};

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
  // Where that file lies on Android.
  static constexpr const char* ARGS_FILE = "/sdcard/Android/data/kiv.client/files/args.txt";
  // A file of more bytes than this is not read at all.
  static constexpr std::size_t ARGS_MOST = 16 * 1024;
  // The arguments of an argument file: one a line, empty lines dropped. The file lies where any
  // app may write it, so a published build takes no address from it: `--server`, `--hub` and
  // `--channel` are dropped with their values. A missing, unreadable or oversized file gives none.
  static std::vector<std::string> read_args(const std::filesystem::path& file, bool published);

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
  // Shrinks a decoded RGBA texture image in place so that texture memory stays bounded: the
  // longest edge allowed is 512 while `pictures` is below 100 MiB, 256 below 250 MiB, else 128;
  // then adds the image's bytes with its mipmaps to `pictures`. Any thread.
  static void shrink(Image& image);
  static int edge_for(long long total);
  // A phone map picture file's name before it names a server path: letters, digits, ".", "_"
  // and "-", not starting with a dot, at most 128 characters.
  static bool picture_name_ok(std::string_view name);

  // The phone map's texture arrays, one per row [file, layers, edge, format] of the index's
  // "pictures", in row order: each file fetched from "/phone/", its layers made on the worker pool
  // (PhonePictures) and the array made on `rs` (the engine's renderer when null), which owns it
  // from then on. A row that cannot be read (a refused name, bad numbers, a format the GPU cannot
  // draw) still holds its place, as an absent texture.
  static Task<std::vector<TextureId>> pictures_of(nlohmann::json index, RenderServer* rs = nullptr);

  // The phone's quality tuning for a level index, and its application to the main view, the
  // sun's shadows and the world; run last whenever the quality level is drawn.
  static PhoneTuning tuning(int level);
  static void tune(Main& main, int level);
  // The main node followed by all its descendants, depth first.
  static std::vector<Node*> all(Node& main);

  // The diagnostic entry: element 1 of the command names the action, element 2 carries its
  // value. A switch with a value (a part of the picture or of the client off or on) answers the
  // measurement afterwards; a query answers the client's state; any other action measures: three
  // frames, then 3 s of frame times, draw counts and renderer memory. Nothing in the client calls
  // it: the automation controller's "phone" step reaches it.
  static Task<nlohmann::json> step(Main& main, nlohmann::json command);
  // Seconds the measurement counts frames over; tests shorten it.
  static inline double measure_s = 3;

  // A memory log line under the profile: "MEM <what>: <MiB> MB, <seconds> s".
  static void note(std::string_view what);
  // The sum of these amounts of the process status file (each the first number after its label,
  // in kilobytes) in MiB, 0 for a missing label; −1 without the file.
  static long long status_mib(std::initializer_list<std::string_view> labels);

  static Main* main;
  static long long n;                      // own-state calls so far
  static std::atomic<long long> pictures;  // bytes of texture images shrunk in this run
};

}  // namespace kiv
