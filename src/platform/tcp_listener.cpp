/*
 * Opens a listening socket on a loopback address and hands out its connections as TcpConnection
 * objects. listen fills in the address for the chosen family, binds, and stores the descriptor and
 * port only when every step has worked. accept then alternates between a non-blocking accept4 and
 * a poll bounded by the deadline.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kiv {

TcpListener::~TcpListener() { stop(); }

void TcpListener::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

bool TcpListener::listen(std::uint16_t port, Loopback at) {
  // Any earlier socket is closed first, so a failed call leaves the object not listening rather
  // than on its old port.
  stop();
  bool v6 = at == Loopback::v6;
  // Non-blocking, because a connection that poll reported can be gone by the time accept4 runs,
  // and a blocking accept4 would then wait past the deadline.
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A fixed port must be usable again right after the previous run released it.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // ::1 only, never the IPv4 side through a mapped address.
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_storage store{};
  socklen_t size = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&store);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&store);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *a;
  }
  // getsockname overwrites store with the bound address, so a request for port 0 ends with the
  // port the system chose.
  socklen_t len = sizeof store;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&store), size) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&store), &len) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&store)->sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in*>(&store)->sin_port);
  return true;
}

std::optional<TcpConnection> TcpListener::accept(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return TcpConnection(c);
    // An interrupted call or a connection aborted while queued says nothing about the listener
    // itself, so the loop goes on; other errors end the wait.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return std::nullopt;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked after accept4, so a zero time-out still takes a connection that is already waiting.
    // The cast drops fractions, so less than 1 ms left counts as expired.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r == 0) return std::nullopt;
    if (r < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace kiv
