/*
 * Adds frame times up to whole seconds and, at each completed one, tests a fixed order of
 * conditions and answers with at most one action. `note` keeps the streak and the recent hitches
 * between frames. Every capture it wants passes through `automatic`, which holds the cooldown per
 * trigger and counts the captures granted.
 */
#include "diag/perf_triggers.h"

#include <cstdio>

namespace kiv {

namespace {

std::string printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

PerfTriggers::Action PerfTriggers::automatic(double now, std::string trigger, std::string note) {
  auto it = cooldowns_.find(trigger);
  // A refusal leaves the stored time alone, so the wait runs from the last granted capture:
  // granted at 1000, refused at 1299, granted again at 1300.
  if (it != cooldowns_.end() && now - it->second < COOLDOWN_S) return {};
  cooldowns_[trigger] = now;
  ++auto_sent_;
  return {Action::capture, std::move(trigger), std::move(note)};
}

PerfTriggers::Action PerfTriggers::note(double dt, double now, const std::function<Reading()>& read) {
  if (dt > HITCH_S) {
    hitch_times_.push_back(now);
    while (hitch_times_.size() > HITCHES_KEPT) hitch_times_.pop_front();
  }
  tick_acc_ += dt;
  if (tick_acc_ < 1.0) return {};
  tick_acc_ = 0;
  // Counts completed checks, not measured time: one frame of 3 s adds 1. It stands before the
  // early returns, so it advances during a capture too.
  session_at_ += 1;

  Reading r = read();
  if (r.busy || !r.live || r.headless || !r.hub) return {};
  if (!want_asked_ && session_at_ >= baseline_at) {
    want_asked_ = true;
    return {Action::ask_baseline, {}, {}};
  }
  if (auto_sent_ >= AUTO_MAX) return {};

  double limit = r.phone ? 18 : 25;
  if (r.focus && r.fps > 0 && r.fps < limit)
    ++low_fps_streak_;
  else
    low_fps_streak_ = 0;
  if (low_fps_streak_ >= 10) {
    low_fps_streak_ = 0;
    return automatic(now, "low_fps", printed("sustained %.1f fps", r.fps));
  }

  while (!hitch_times_.empty() && now - hitch_times_.front() > 15) hitch_times_.pop_front();
  if (dt > 0.5 || hitch_times_.size() >= 2) {
    hitch_times_.clear();
    return automatic(now, "hitch", printed("frame spike %.0f ms", dt * 1000));
  }
  if (r.vram_mb > 3500) return automatic(now, "high_vram", printed("vram %.0f MB", r.vram_mb));
  if (r.nodes > 25000) return automatic(now, "high_nodes", std::to_string(r.nodes) + " nodes");
  return {};
}

std::string PerfTriggers::file_name(std::int64_t unix_seconds, std::string_view trigger) {
  std::string clean;
  for (char c : trigger) {
    if (clean.size() >= 48) break;
    // Works byte by byte, so "../Up" gives "___up" and no separator or dot from the trigger
    // survives.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool fine = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    clean += fine ? c : '_';
  }
  if (clean.empty()) clean = "snap";
  return std::to_string(unix_seconds) + "-" + clean + ".json";
}

}  // namespace kiv
