#pragma once
// When the client takes a performance snapshot by itself: the once-a-second check that main runs
// through `PerfSnap::note` while in a game. Once per visit, 25 s in, it asks the hub whether it
// wants a baseline; it starts at most three automatic captures per visit (sustained low frame
// rate, hitches, high video memory, many scene nodes), each trigger at most once per 300 s.
// Only the first condition that holds acts in a given second, even when its cooldown then holds
// the capture back. The check decides; the caller acts on its answer.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kiv {

class PerfTriggers {
 public:
  static constexpr int AUTO_MAX = 3;
  static constexpr double COOLDOWN_S = 300;
  static constexpr double HITCH_S = 0.25;
  static constexpr std::size_t HITCHES_KEPT = 64;
  static constexpr double BASELINE_AT_S = 25;
  // When the baseline question goes; tests shorten it, a shipped client keeps the default.
  static inline double baseline_at = BASELINE_AT_S;

  // What the check needs to know, read only at the once-a-second check.
  struct Reading {
    bool busy = false;      // a capture runs
    bool live = false;      // the game socket is open
    bool headless = false;  // the display is the headless one
    bool hub = false;       // a hub address is known
    bool focus = false;     // the client window has focus
    bool phone = false;
    double fps = 0;          // the engine's frame rate
    double vram_mb = 0;      // video memory in use
    std::int64_t nodes = 0;  // scene nodes of the client
  };

  struct Action {
    enum Kind { none, ask_baseline, capture } kind = none;
    std::string trigger;
    std::string note;
  };

  // One frame of `dt` seconds at unix time `now`, while in a game. `read` is called only when a
  // second is complete.
  Action note(double dt, double now, const std::function<Reading()>& read);
  // Leaving a game: a new visit starts from nothing.
  void reset() { *this = PerfTriggers(); }

  double session_at() const { return session_at_; }
  int auto_sent() const { return auto_sent_; }

  // "<unix seconds>-<trigger>.json" with the trigger reduced to [a-z0-9_-] (capitals lowered,
  // anything else "_", at most 48 characters, "snap" when nothing is left): a trigger is any
  // text a step passes, and must never reach outside the snapshot folder.
  static std::string file_name(std::int64_t unix_seconds, std::string_view trigger);

 private:
  Action automatic(double now, std::string trigger, std::string note);

  double session_at_ = 0;
  bool want_asked_ = false;
  int auto_sent_ = 0;
  std::map<std::string, double> cooldowns_;
  std::deque<double> hitch_times_;
  double tick_acc_ = 0;
  int low_fps_streak_ = 0;
};

}  // namespace kiv
