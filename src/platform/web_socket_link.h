#pragma once
// What the parts of a WebSocket connection share. Private to web_socket*.cpp: the two kinds of
// connection are built in their own files because each costs minutes of compile time.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/web_socket.h"

namespace kiv {

namespace ws_detail {

namespace net = boost::asio;

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Bounds the opening handshake (TLS and WebSocket) and the close handshake.
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
// A peer that sends nothing, not even an answer to our keep-alive ping, for this long is dead.
constexpr auto kIdleTimeout = std::chrono::seconds(30);

struct Url {
  bool tls = false;
  std::string host;         // without brackets
  std::string host_header;  // as the Host line names it
  std::string port;
  std::string target;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual void start() = 0;
  virtual void send(WebSocket::Packet p) = 0;
  virtual void close(int code, std::string reason) = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each may throw when OpenSSL cannot make a TLS context.
std::shared_ptr<Conn> make_plain_conn(WebSocket::Link* link, Url url, Headers headers, const std::string& ca_file);
std::shared_ptr<Conn> make_tls_conn(WebSocket::Link* link, Url url, Headers headers, const std::string& ca_file);

}  // namespace ws_detail

// Shared by the main thread and the network thread. The limits are fixed before the thread
// starts; everything the network thread reports goes through the inbox.
struct WebSocket::Link {
  std::shared_ptr<boost::asio::io_context> ioc = std::make_shared<boost::asio::io_context>(1);
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<ws_detail::Conn> conn;  // network thread only, once started

  std::size_t inbound_buffer = 0;
  std::size_t max_packets = 0;
  // Packets received and not yet taken by the main thread, wherever they wait.
  std::atomic<std::size_t> unread_bytes{0};
  std::atomic<std::size_t> unread_count{0};
  // Bytes handed to `send_*` and not yet written to the network (or dropped by a close).
  std::atomic<std::size_t> unsent_bytes{0};

  std::mutex inbox_mutex;  // guards the fields below
  std::condition_variable ended_cv;
  std::deque<Packet> inbox;
  bool opened = false;
  std::string peer;  // the connected address, "host:port"
  bool ended = false;
  int code = -1;
  std::string reason;
  std::string error;

  void report_open(std::string address) {
    std::lock_guard lock(inbox_mutex);
    opened = true;
    peer = std::move(address);
  }
  void report_end(int c, std::string r, std::string e) {
    {
      std::lock_guard lock(inbox_mutex);
      if (ended) return;
      ended = true;
      code = c;
      reason = std::move(r);
      error = std::move(e);
    }
    ended_cv.notify_all();
  }
  void push(Packet p) {
    std::lock_guard lock(inbox_mutex);
    inbox.push_back(std::move(p));
  }
};

}  // namespace kiv
