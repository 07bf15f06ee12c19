#pragma once
// One download line: a thread with one kept-alive HTTP/1.1 connection that takes batches off
// the store's download lane, nearest first, sends them as batched file requests and takes the
// answers apart. A batch aims at half a second of transfer at the line's measured speed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download_lines.h"
#include "platform/http_line.h"

namespace kiv {

class DownloadLine {
 public:
  static constexpr double START_SPEED = 1000000.0;  // bytes per second before any measure
  static constexpr std::int64_t LEAST_BATCH = 64 << 10;
  static constexpr std::int64_t MOST_BATCH = 1 << 20;

  DownloadLine(int id, DownloadLines& lines);
  ~DownloadLine();
  DownloadLine(const DownloadLine&) = delete;
  DownloadLine& operator=(const DownloadLine&) = delete;

  void start();
  // Ends the running request; the thread ends once the lane's semaphore wakes it.
  void abort();
  void join();

  // The watchdog, every 100 ms: ends a request whose answer has not begun within 30 s or
  // whose body has been quiet for 20 s.
  void watch(std::int64_t now_ms);

  double speed() const { return speed_.load(); }

 private:
  enum class Cut { none, no_answer, quiet };
  struct Attempt;

  void run();
  void send(std::vector<JobPtr> batch, std::int64_t taken_at);
  Attempt attempt(const HttpRequest& base_req, const std::vector<JobPtr>& batch);

  const int id_;
  DownloadLines& lines_;
  HttpLine http_;
  std::thread thread_;
  std::atomic<double> speed_{START_SPEED};

  std::mutex watch_mutex_;  // guards in_flight_, sent_at_ and the abort flag's setting
  bool in_flight_ = false;
  std::int64_t sent_at_ = 0;
  std::atomic<std::int64_t> last_at_{0};  // ms of the last body byte, 0 before any
  std::shared_ptr<std::atomic<bool>> abort_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<Cut> cut_{Cut::none};
};

}  // namespace kiv
