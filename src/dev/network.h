#pragma once
// The Network panel: the app's ping over the last 60 pongs with its 95th percentile and jitter,
// the game socket's and the datagram lane's traffic per second over the last 60 seconds, the
// server's queue and timings from the statistics it puts into pongs while the panel is open, and
// the route and codec of the game data. Nothing is measured while it is closed: the host's slot
// is empty then, so pings ask for no statistics and no packets are passed. Main thread only.
#include <array>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev/panel_.h"

namespace kiv {

class NetChart;

class NetworkPanel : public Panel_ {
 public:
  static constexpr std::size_t WINDOW = 60;  // ping samples and seconds of traffic kept
  static constexpr double SILENT_MS = 3500;  // no pong for this long: "No reply"
  static constexpr float WIDE = 366, TALL = 430;

  NetworkPanel();
  ~NetworkPanel() override;
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;

  // One packet: 0 received on the game socket, 1 sent on it, 2 received on the datagram lane.
  void packet(int direction, std::size_t bytes);
  // One ping answered after `rtt` ms; `stats` is the pong's "stats" (an empty map when absent).
  void pong(double rtt, const nlohmann::json& stats);
  // The element at ceil(0.95 n) − 1 of the sorted values; −1 for none.
  static double p95(std::vector<double> values);
  // The mean absolute difference between consecutive samples; −1 with fewer than two.
  double jitter() const;
  // How the game data travels: "Bridge", or "WSS"/"WS" with what the datagram lane adds.
  std::string route() const;
  // Whether the newest ping is recent enough to show.
  bool replying() const;

  std::deque<double> samples;
  nlohmann::json server = nlohmann::json::object();  // the last pong statistics, or empty
  double last_pong = 0;                              // monotonic ms; 0 before the first
  std::vector<double> frames;                        // frame intervals of the current second, ms
  double frame95 = -1;
  double fps = -1;  // frames in the last finished second, scaled to a second; −1 before
  std::array<double, 3> bytes{}, counts{};
  std::vector<double> rates;                  // bytes per second of the last second, by direction
  std::vector<std::int64_t> frequency;        // packets per second, whole
  std::array<std::deque<double>, 3> history;  // the last 60 rates per direction
  double since = 0;                           // monotonic ms at the start of the current second
  double last = 0;                            // monotonic µs of the previous frame; 0 before

 private:
  // The chart reads its texts and series from here; done only on a pong and at each second.
  void redraw();
  NetChart* chart_ = nullptr;
};

}  // namespace kiv
