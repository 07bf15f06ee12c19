#pragma once
// One accepted TCP connection, read and written with time-outs so that a per-frame receiver never
// blocks the frame for long. Move-only; closes its socket when destroyed.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection();
  TcpConnection(TcpConnection&& o) noexcept;
  TcpConnection& operator=(TcpConnection&& o) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Appends at most `max` bytes that arrive within `timeout` (0: only what is there now).
  // Answers the count appended, 0 when nothing came in time, -1 when the peer closed or the
  // connection failed.
  long receive(std::string& into, std::size_t max, std::chrono::milliseconds timeout);
  // Writes all of `data` unless the time-out passes or the connection fails.
  bool send(std::string_view data, std::chrono::milliseconds timeout);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace kiv
