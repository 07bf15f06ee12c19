#pragma once
// A plain loopback client of the automation controller whose reads never block the frames the
// test drives: send request lines, pump what arrived, take answer lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kiv {

class ControlWire {
 public:
  explicit ControlWire(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~ControlWire() { ::close(fd_); }
  ControlWire(const ControlWire&) = delete;
  ControlWire& operator=(const ControlWire&) = delete;
  void send(const std::string& s) {
    std::size_t at = 0;
    for (int tries = 0; at < s.size() && tries < 10000; ++tries) {
      const ssize_t n = ::send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      if (n < 0) ::usleep(200);
    }
  }
  // Reads what is there; false once the controller has hung up.
  bool pump() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      return !(n == 0);
    }
  }
  std::optional<nlohmann::json> line() {
    const auto nl = in.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(in.substr(0, nl), nullptr, false);
    in.erase(0, nl + 1);
    return j;
  }
  std::string in;

 private:
  int fd_ = -1;
};

}  // namespace kiv
