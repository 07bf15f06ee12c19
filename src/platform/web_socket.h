#pragma once
// A WebSocket client (ws:// and wss://) whose I/O runs on a network thread of its own. The main
// thread uses it poll-style: `poll` once a frame moves what arrived into view, and the state seen
// by the main thread changes only in `poll` (and in the main thread's own `connect` and `close`).
//
// Inbound data is bounded: a message larger than the inbound buffer, or more unread bytes than
// the buffer holds, closes the connection with 1009; more unread packets than the queue allows
// closes it with 1008. Nothing grows without bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

class WebSocket {
 public:
  enum class State { connecting, open, closing, closed };

  struct Packet {
    std::vector<std::uint8_t> bytes;
    bool text = false;
  };

  WebSocket();
  // Closes with 1001 when still open and waits at most about a second for the handshake; the
  // network thread is always joined.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Limits for the next connection.
  void set_inbound_buffer(std::size_t bytes);
  void set_max_queued_packets(std::size_t count);
  // TLS: the peer's certificate and host name are checked against the system's authorities,
  // or against the PEM file given here (a local test server's own authority).
  void set_ca_file(std::string path);

  // Starts connecting; the state becomes connecting. False (state closed) for a URL that is not
  // ws:// or wss:// with a host, or while a connection is still under way.
  bool connect(std::string_view url, const std::vector<std::pair<std::string, std::string>>& headers = {});

  void poll();
  State state() const { return state_; }
  // The address the open connection reached, "host:port" ("[v6]:port" for IPv6); empty before.
  const std::string& peer() const { return peer_; }
  // The code of the close frame that ended the connection, 1005 when it carried none, -1 when
  // the connection ended without one (refused, dropped, timed out).
  int close_code() const { return close_code_; }
  const std::string& close_reason() const { return close_reason_; }
  // Why the connection failed when no close frame told; empty otherwise.
  const std::string& error() const { return error_; }

  std::size_t available() const { return packets_.size(); }
  // The oldest packet; an empty text packet when none is available.
  Packet take();

  // False, and nothing queued, unless the state is open.
  bool send_text(std::string_view text);
  bool send_binary(std::span<const std::uint8_t> bytes);
  // Bytes sent and not yet written to the network: a congested link's backlog.
  std::size_t unsent() const;
  // Starts the close handshake (state closing); the state becomes closed in a later poll. While
  // connecting it abandons the attempt.
  void close(int code = 1000, std::string_view reason = "");

  // Any thread: starts the close handshake (1000) of every connection still under way and waits
  // at most `wait` for them to end. For a program that ends while its main thread is held up:
  // the sockets' main-thread state is left as it is, and they may not be used afterwards.
  static void close_all(std::chrono::milliseconds wait);

  struct Link;  // what the network thread shares with the main thread

 private:
  void stop_thread();

  std::size_t inbound_buffer_ = std::size_t{1} << 22;
  std::size_t max_packets_ = 8192;
  std::string ca_file_;

  State state_ = State::closed;
  int close_code_ = -1;
  std::string close_reason_;
  std::string error_;
  std::string peer_;
  std::deque<Packet> packets_;

  std::unique_ptr<Link> link_;
};

}  // namespace kiv
