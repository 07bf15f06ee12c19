#pragma once
// The session-health sampler: while the player is in a game on a hub-connected server it counts
// every frame into a frame-time histogram and says when the next health report is due (20 s into
// the game, then 180 s, then every 300 s). The first 8 s of a visit are skipped, so joining and
// streaming do not count as stalls. It knows nothing of the hub or the window: the caller feeds
// it frame times and the engine's frame rate and fills the rest of the record.
//
// Time comes only from the `dt` handed to `step`, so tests drive a whole visit without waiting;
// the schedule may be shortened for tests, never in a shipped client.
#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv {

class HealthSampler {
 public:
  static constexpr int BUCKETS = 32;
  static constexpr double STALLS_MS[3] = {50, 100, 250};

  struct Schedule {
    double warmup = 8;    // seconds skipped at the start of a visit
    double first = 20;    // the first report
    double second = 180;  // the next one, when the first came before `early`
    double early = 60;
    double every = 300;  // then every this many seconds
  };

  HealthSampler() = default;
  explicit HealthSampler(Schedule s) : schedule_(s) {}

  // One frame of `dt` seconds. `running`: a hub is known and the player is in a game; when it is
  // false the sampler stops and forgets everything, so the next visit is a new session.
  // Answers true when a report is due at this frame: read `report_numbers`, then `cleared`.
  bool step(double dt, bool running, double engine_fps, std::uint64_t now_ms, std::uint64_t asked_ms);

  // The sampler's own part of the SessionHealth record: session, played, fps, low, join, secs,
  // ft, stalls.
  nlohmann::json report_numbers() const;
  // After a report: the histogram, the stalls and the span start again; frames and the lowest
  // frame rate keep covering the whole visit.
  void cleared();

  bool started() const { return since_ > 0; }
  const std::string& session() const { return session_; }
  double since() const { return since_; }

  // Thirds of an octave: bucket i holds frames above 2^((i-1)/3) ms up to 2^(i/3) ms.
  static int bucket(double ms);
  // The q quantile in ms (the bucket's upper edge, to 0.1 ms); 0 for an empty histogram.
  static double quantile(const std::array<std::uint32_t, BUCKETS>& histogram, double q);

 private:
  Schedule schedule_;
  std::string session_;
  double since_ = 0;
  double next_ = 0;
  std::uint64_t frames_ = 0;
  double read_acc_ = 0;
  double low_ = std::numeric_limits<double>::infinity();
  std::array<std::uint32_t, BUCKETS> histogram_{};
  std::array<std::uint32_t, 3> stalls_{};
  double span_ = 0;
  std::int64_t join_ms_ = 0;
};

}  // namespace kiv
