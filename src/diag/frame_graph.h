#pragma once
// The frame graph's accounting: timestamps taken at fixed points of the engine's frame split each
// frame into 17 phases (the buckets), kept for the last N frames with the renderer's counts, and
// long frames (hitches) with the phases that dominated them.
//
// A frame is opened at the first stamp of the engine's frame and closed at the end of its
// drawing; its record is counted at the start of the next frame and finished, with the
// renderer's measurements of that drawing, at the start of the one after. The buckets always add
// up to the whole frame: whatever no stamp saw is "rest".
//
// The clock is a seam (microseconds), so that tests drive frames without sleeping.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/color.h"

namespace kiv {

class FrameGraph {
 public:
  struct Part {
    std::string_view key, label;
    Color colour;
  };
  static constexpr int N = 300;
  static constexpr double LIMIT = 34;  // ms
  static constexpr std::size_t MOST_HITCHES = 200;
  static constexpr int BUCKETS = 17;
  static const std::array<Part, BUCKETS> PARTS;
  static constexpr Color GPU{1, 0.45f, 0.45f, 1};
  // "all", the buckets, "rest", "gpu".
  static const std::array<std::string_view, BUCKETS + 3> COLS;
  // The bucket index of a key; −1 for another.
  static int bucket(std::string_view key);
  // The sub-viewports' drawing in one frame: the sum of the readings (processor ms of each
  // viewport's last drawing, −1 for none yet) that changed since the last frame, a viewport's
  // first reading only priming it. `last` keeps every reading and forgets viewports not listed.
  static double seen(std::map<std::uint32_t, double>& last, const std::vector<std::pair<std::uint32_t, double>>& now);

  // The measurements of a drawing that the renderer reports, read one frame after it.
  struct Drawn {
    double setup_ms = 0, draw_ms = 0, views_ms = 0, gpu_ms = 0;
  };
  // How the frame was shown: the 3D scale, the window's pixels, whether the resolution follows
  // the frame rate, MSAA (setting 0 … 3), the frame cap (0 none), vertical sync, the quality tag.
  struct Display {
    double scale = 1;
    int width = 0, height = 0;
    bool auto_scale = false;
    int msaa = 0;
    int cap = 0;
    std::optional<bool> vsync;  // none: the platform does not say
    std::string level;
  };
  // Counters of the client at a frame, by name ("ok", "bad", "wait", "log", "dm", "nodes",
  // "ents", "vram", "mirror", and the renderer's pipeline compilations "MESH", "SURFACE",
  // "DRAW", "SPECIALIZATION"); a counter the client does not have is left out.
  using Counters = std::map<std::string, double, std::less<>>;
  struct Counts {
    double calls = 0, tris = 0, objects = 0;
    double net_us = 0;               // message handling of the frame
    std::array<double, 5> sub_us{};  // "luau", "sim", "flush", "ui", "stream"
    Display display;
    Counters now;
    std::string newest_log;  // the client log's newest line
    std::string net;         // the heavy messages of the frame (", key Nx bytes ms ms" each)
  };

  struct Record {
    std::int64_t n = -1;
    std::optional<std::int64_t> start, end, d0;
    std::int64_t wall = 0;
    double proc_us = 0;
    // Microseconds while open, then milliseconds once finished.
    std::array<double, BUCKETS> t{};
    double all = 0, rest = 0, gpu = 0;
    Counts counts;
    Drawn drawn;
    int slot = -1;
    std::string most, why = "-";
    bool empty() const { return n < 0 && !start; }
  };

  std::function<std::int64_t()> clock_us;
  // What the renderer measured of the latest drawing, and the frame's counts; empty: zeros.
  std::function<Drawn()> measure;
  std::function<Counts()> count;

  FrameGraph();
  // Everything back to the state of a panel just opened.
  void reset();

  // The stamps.
  void to(std::string_view next);
  void tick_first() { to("phys"); }
  void tick_last() { to("step"); }
  void signal() { to("signals"); }
  void assets(bool begin) { to(begin ? "assets" : "signals"); }
  void frame_first(std::int64_t frame_number);
  void frame_last() { to("deferred"); }
  void draw_begin();
  void draw_end();

  // Stops or resumes: while held, finished frames are dropped. Holding chooses the newest
  // frame; resuming forgets the choice.
  void hold(bool on);
  // A click on the graph at `x` of `width`: holds and chooses the slot under it.
  void click(float x, float width);
  // Picks a hitch (its index in `hitches`): holds and chooses its slot while the ring still holds
  // that very frame, else shows it as archived.
  void pick(std::size_t hitch);
  // The record the table shows: the archived hitch, else the chosen slot's, else the newest;
  // none before the first finished frame.
  const Record* shown() const;

  // What changed between two frames' counters, or "-".
  static std::string why(const Counters& before, const Counters& now, std::string_view newest_log);
  // "3D auto 75.0%  ~960x540 -> 1280x720  MSAA 2  cap screen  vsync on  5 (medium)"
  static std::string display_line(const Record& r);

  // {"frames", "hitches"} and, with records, [mean, p50, p95, max] of each column and of
  // "calls", "tris", "objects", over the records whose frame number is at least `since`.
  nlohmann::json summary(std::int64_t since = 0) const;
  // The dominant buckets of a record: the largest, and the second when over a quarter.
  static std::string most(const Record& f);

  std::vector<std::optional<Record>> data;
  int at = 0;
  std::int64_t frames = 0;
  bool held = false;
  std::deque<Record> hitches;
  int chosen = -1;                 // the chosen slot, −1 for none
  std::optional<Record> archived;  // a chosen hitch no longer in the ring
  double smooth = 0;
  double top = 20;
  // The bars of each slot, bottom to top per bucket, built once when its frame finishes.
  std::vector<std::array<std::pair<float, float>, BUCKETS>> bars;

 private:
  void finish(Record& f);

  std::optional<Counters> before_;
  Record b_;
  std::optional<Record> drawn_, late_;
  std::int64_t mark_ = 0;
  bool marked_ = false;
  int cursor_ = -1;  // the bucket being timed; −1: "proc"
};

}  // namespace kiv
