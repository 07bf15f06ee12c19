#pragma once
// The small web receiver that the browser comes back to after Roblox's sign-in page: it listens
// on the loopback addresses only (127.0.0.1, and ::1 when that can take the same port), takes
// the first GET of "/roblox" whose query carries the expected `state` and either a "code" or an
// "error", answers the browser with a short page, and hands the answer to the main thread.
// Everything else gets a 404 or 400 page and the wait goes on until the deadline. Guests are held
// by `TcpGuests`: one that sends no request line within a second is dropped, and idle ones give
// up their slots to new connections.
//
// The worker thread owns the connections; the cancel flag and the answer are shared with the
// main thread under one lock. `close` sets the flag and joins the thread before it stops the
// listeners, so they are never stopped while the thread uses them. Query strings (which carry
// the code and the state) never reach a log line. Pages are sent with "Cache-Control: no-store".
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tcp_guests.h"
#include "platform/tcp_listener.h"

namespace kiv {

class OauthReturn {
 public:
  static constexpr int MOST_GUESTS = 8;
  static constexpr std::size_t MOST_BYTES = 16384;  // per read and per request header
  static constexpr int GUEST_MS = 10000;            // a guest without a whole header is dropped
  static constexpr int IDLE_MS = 30;                // pause between rounds

  OauthReturn() = default;
  ~OauthReturn();
  OauthReturn(const OauthReturn&) = delete;
  OauthReturn& operator=(const OauthReturn&) = delete;

  // 0, or an errno value: EADDRINUSE when already listening or running, or the port is taken.
  int listen(std::uint16_t port);
  std::uint16_t port() const { return v4_.port(); }
  // 0, or EINVAL for an empty state, nothing listening, or a thread already running.
  int start(std::string state, int timeout_ms, bool ru);
  // The answer once it is there ({"code"} or {"error"}), empty before; clears it.
  nlohmann::json take();
  void close();

  // What one request line gets: the status line text, the page text and the result (empty
  // when the wait goes on).
  struct Answer {
    std::string status;
    std::string text;
    nlohmann::json result;
  };
  static Answer answer(std::string_view request_line, std::string_view state, bool ru);
  // The whole HTTP answer for a status and page text.
  static std::string page(std::string_view status, std::string_view text);
  // Percent escapes and "+" decoded; nothing for a broken escape.
  static std::optional<std::string> decode(std::string_view text);

 private:
  void run(std::string state, std::chrono::steady_clock::time_point deadline, bool ru);

  TcpListener v4_, v6_;
  std::thread worker_;
  std::mutex answer_mutex_;  // guards cancel_ and answer_
  bool cancel_ = false;
  nlohmann::json answer_;
};

}  // namespace kiv
