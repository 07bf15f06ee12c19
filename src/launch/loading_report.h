#pragma once
// The loading log's text: where the join stands, what each loading step took, what is still
// pending in the connection, the content layer and the content store, and the client log's
// lines, every text that could name a person, an account, a secret or an address masked. Built
// from a plain record of those facts, so its rules are tested without a client.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/log_ring.h"

namespace kiv {

struct LoadingFacts {
  std::string build;
  double now = 0;               // monotonic ms
  std::map<int, double> times;  // step index → its start, monotonic ms
  int at = -1;                  // the current step, -1 for none
  std::vector<double> far;      // [done, total] of the current step, or empty
  std::string server;           // the server option as given
  long long place = 0;
  std::string job;
  // The surroundings step's settle test.
  int own = 0, cells = 0, near = 0, calm = 0;
  double since = 0, still = 0, rough = 0;
  std::string socket = "closed";  // a name of STATES
  std::string quic = "-";         // "connected", "offered" or "-"
  double ping = 0;                // smoothed ms, 0 before the first
  std::uint64_t received = 0, quic_received = 0, sent = 0;
  double fps = 0, frame_ms = 0;
  std::int64_t memory = 0;  // MiB
  // The content layer; a count it cannot tell is -1 and shows "-".
  long long pending = 0, unpacking = -1, queued = -1, lost = 0, failed = 0;
  // The content store, when there is one.
  struct Transfer {
    std::string name;
    long long got = 0, total = -1;
    double rate = 0, idle = 0;
  };
  struct StoreFacts {
    long long active = 0, queued = 0, missing = 0, damaged = 0, retries = 0;
    std::vector<Transfer> transfers;
  };
  std::optional<StoreFacts> store;
  std::vector<ClientLogLine> log;  // oldest first
  std::int64_t zone = 0;           // the time-zone offset in seconds
  std::vector<std::string> people;
};

struct LoadingLine {
  std::string text;
  bool red = false;  // an error line of the log
};

class LoadingReport {
 public:
  static constexpr std::size_t SHOWN = 30;  // log lines on screen
  static constexpr std::array<std::string_view, 4> STATES = {"connecting", "open", "closing", "closed"};

  // The whole report: every kept log line oldest first with its stack (`full`), or the newest
  // 30 newest first without stacks (on screen).
  static std::vector<LoadingLine> lines(const LoadingFacts& facts, bool full);
  // The lines joined by newlines.
  static std::string text(const std::vector<LoadingLine>& lines);
  // The host of a server option: after its "://", before any "/", "?" or "#", after its last "@".
  static std::string host(std::string_view server);
  // A job id fit to be shown, else "-".
  static std::string job(std::string_view job);
  // "%d B" below 1000, else "%.1f KB" below a million, else "%.1f MB".
  static std::string bytes(double n);
};

}  // namespace kiv
