#pragma once
// The content store's six download lines and what they share: the lane-wide back-off that rides
// out an unreachable server, the progress rows of the loading log, and a watchdog that ends
// requests whose answer does not begin (30 s) or whose body goes quiet (20 s). Each line is a
// thread with one kept-alive connection (`DownloadLine`); what a line learns goes back to the
// store through `Hooks`, which the store turns into calls on the main thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "job.h"

namespace kiv {

class DownloadLine;
class Lane;
struct StoreStats;

class DownloadLines {
 public:
  static constexpr int LINES = 6;
  // Seconds of the lane-wide back-off and of each job's retries.
  static constexpr std::array<double, 8> WAITS{0.5, 1, 2, 4, 8, 15, 30, 60};
  // Failures in a row beyond this give up every queued job.
  static constexpr int GIVE_UP = 8;
  static constexpr std::int64_t ANSWER_MS = 30000;  // for the answer to begin
  static constexpr std::int64_t QUIET_MS = 20000;   // without a body byte, the body has ended

  // What became of one job of a batch; handed to the store on the main thread.
  struct Outcome {
    enum What { arrived, not_ready, refused } what = refused;
    JobPtr job;
    std::string bytes;  // arrived: the file
    std::string made;   // arrived: its content id
    // arrived, for a job that keeps its file: the same bytes, for the store's writer.
    std::shared_ptr<const std::string> kept;
    std::string reason;    // refused
    bool own = false;      // refused: the reason is the job's own (refused, damaged, a status)
    bool gone = false;     // refused for good
    bool cut = false;      // refused: bytes arrived in that request (cut off, not refused)
  };

  struct Hooks {
    Lane* net = nullptr;
    StoreStats* stats = nullptr;
    std::function<std::string()> base;  // the server's base address
    std::function<bool()> loading;  // the client is loading: keep progress rows
    // Line threads call these; the store hands them to the main thread.
    std::function<void(std::vector<Outcome>)> done;
    std::function<void(std::string reason)> give_up;
  };

  explicit DownloadLines(Hooks hooks);
  ~DownloadLines();
  DownloadLines(const DownloadLines&) = delete;
  DownloadLines& operator=(const DownloadLines&) = delete;

  // Starts the lines and the watchdog; `stop` ends them and waits for them.
  void start(int lines = LINES);
  void stop();
  bool stopping() const { return stopping_.load(); }
  // Sleeps up to ms, less when stopping.
  void nap(std::int64_t ms);
  const Hooks& hooks() const { return hooks_; }

  // The lane-wide back-off. A line may try when nothing failed, or when no other line probes
  // and the hold has passed; it then becomes the prober.
  bool may_try(int line, std::int64_t now_ms);
  // The line took nothing: it gives up the prober's mark.
  void idle(int line);
  void success();
  // Answers true when the failures in a row have passed `GIVE_UP`: the store then gives up
  // on every queued job. A failure while the hold still runs changes nothing.
  bool failure(const std::string& reason, std::int64_t now_ms);
  int fails() const;
  std::int64_t hold() const;

  // Progress rows, kept only while the client is loading.
  struct Transfer {
    std::string label;
    std::int64_t got = 0;
    std::int64_t total = -1;
    std::int64_t began = 0;    // ms when the label began
    std::int64_t changed = 0;  // ms when the count last changed
    std::int64_t held = 0;     // bytes already held when the label began
  };
  void row(int line, const std::string& label, std::int64_t got, std::int64_t total, std::int64_t held,
           std::int64_t now_ms);
  void clear_row(int line);
  // [label, bytes received, total or -1, bytes per second, seconds since the count changed].
  nlohmann::json progress(std::int64_t now_ms) const;

  // Monotonic milliseconds of the engine clock.
  static std::int64_t now_ms();

 private:
  void watch();

  Hooks hooks_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex state_mutex_;  // guards fails_, hold_, prober_ and transfers_
  int fails_ = 0;
  std::int64_t hold_ = 0;
  int prober_ = -1;  // the line probing, -1 for none
  std::map<int, Transfer> transfers_;

  std::mutex nap_mutex_;  // guards nothing but the nap's wake-up
  std::condition_variable nap_cv_;

  std::vector<std::unique_ptr<DownloadLine>> lines_;
  std::thread watchdog_;
};

}  // namespace kiv
