/*
 * Reads and writes one socket without letting a single call block past its wait. Both directions
 * use MSG_DONTWAIT and leave the waiting to poll: receive polls first and then reads once, while
 * send writes first and polls only when the socket's buffer is full. The object owns the
 * descriptor, and -1 marks an empty or moved-from connection.
 */
#include "platform/tcp_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kiv {
namespace {

// Waits for `events` on fd; answers poll's revents, 0 on time-out.
short wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void TcpConnection::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

long TcpConnection::receive(std::string& into, std::size_t max, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return -1;
  if (max == 0) return 0;
  short ev = wait_for(fd_, POLLIN, timeout);
  // Any event goes on to recv, POLLHUP and POLLERR included, so bytes sent before a close are
  // still read and recv itself reports the failure.
  if (ev == 0) return 0;
  std::size_t old = into.size();
  // recv writes straight into the string's tail, which is then cut to what came: with 10 bytes
  // held, max 100 and 30 received, the size goes to 110 and then to 40.
  into.resize(old + max);
  ssize_t n;
  do {
    n = ::recv(fd_, into.data() + old, max, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    into.resize(old + static_cast<std::size_t>(n));
    return n;
  }
  into.resize(old);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // orderly close (0) or an error
}

bool TcpConnection::send(std::string_view data, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  // One deadline covers the whole of data, so a peer that drains slowly cannot renew the time-out
  // with each partial write.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which would end the process by default.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    short ev = wait_for(fd_, POLLOUT, left);
    if (ev == 0 || (ev & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

}  // namespace kiv
