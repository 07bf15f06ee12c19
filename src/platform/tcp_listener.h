#pragma once
// A TCP listener on a loopback address only (127.0.0.1, or ::1 beside it), for small local
// receivers such as a browser's return from a sign-in page. It never listens on an outside
// address.
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/tcp_connection.h"

namespace kiv {

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  enum class Loopback { v4, v6 };  // 127.0.0.1 or ::1

  // Port 0 takes any free port. False when the port is taken or listening fails (also when the
  // system has no ::1).
  bool listen(std::uint16_t port = 0, Loopback at = Loopback::v4);
  bool is_listening() const { return fd_ >= 0; }
  // The port listened on; 0 when not listening.
  std::uint16_t port() const { return port_; }
  // Waits up to `timeout` (0: only a connection already waiting) for the next connection.
  std::optional<TcpConnection> accept(std::chrono::milliseconds timeout);
  void stop();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kiv
