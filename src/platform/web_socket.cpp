/*
 * Gives the main thread its side of a WebSocket connection: it checks the URL, starts a network
 * thread and afterwards only exchanges work and results with that thread. Requests go out as
 * handlers posted to the link's io_context; packets and the end of the connection come back
 * through the link's locked inbox, which poll empties. The link outlives the connection's end and
 * is freed by the next connect or the destructor, after the thread has been joined.
 */
#include "platform/web_socket.h"

#include <boost/asio/post.hpp>
#include <cctype>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/web_socket_link.h"

namespace kiv {

namespace {

namespace net = boost::asio;

using ws_detail::Url;

// Every connection whose network thread runs, for `close_all`.
std::mutex g_running_mutex;  // guards g_running
std::vector<WebSocket::Link*> g_running;

// How long the destructor waits for a close handshake before it simply stops the thread.
constexpr auto kDestroyWait = std::chrono::seconds(1);

std::optional<Url> parse_url(std::string_view url) {
  Url u;
  auto lower_starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  if (lower_starts("wss://")) {
    u.tls = true;
    url.remove_prefix(6);
  } else if (lower_starts("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  std::size_t slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (u.target.front() == '?') u.target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    std::size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  // The target goes into the request line, which a space or control character would break.
  for (char c : u.target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  // The length is tested first, so that stoi sees at most five digits and cannot overflow.
  if (!port.empty() && (port.size() > 5 || std::stoi(std::string(port)) > 65535)) return std::nullopt;
  std::string bracketed = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  u.host_header = port.empty() ? bracketed : bracketed + ":" + std::string(port);
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  return u;
}

}  // namespace

WebSocket::WebSocket() = default;

WebSocket::~WebSocket() {
  if (link_ && state_ != State::closed) {
    // A close already under way is only waited for. The wait returns at once if the end was
    // reported but not yet polled.
    if (state_ != State::closing) close(1001);
    std::unique_lock lock(link_->inbox_mutex);
    link_->ended_cv.wait_for(lock, kDestroyWait, [&] { return link_->ended; });
  }
  stop_thread();
}

void WebSocket::stop_thread() {
  if (!link_) return;
  {
    // Off the list first: close_all uses the listed links under this mutex, so none may be freed
    // while listed.
    std::lock_guard lock(g_running_mutex);
    std::erase(g_running, link_.get());
  }
  link_->work.reset();
  // The connection holds a bare pointer to the link, so the thread must be out of run() before the
  // link goes.
  link_->ioc->stop();
  if (link_->thread.joinable()) link_->thread.join();
  link_.reset();
}

void WebSocket::set_inbound_buffer(std::size_t bytes) { inbound_buffer_ = bytes; }
void WebSocket::set_max_queued_packets(std::size_t count) { max_packets_ = count; }
void WebSocket::set_ca_file(std::string path) { ca_file_ = std::move(path); }

bool WebSocket::connect(std::string_view url,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  if (state_ != State::closed) return false;
  // The last connection's link is still here after it closed. Its packets go too, since take would
  // otherwise subtract them from the new link's counters and wrap those below zero.
  stop_thread();
  packets_.clear();
  close_code_ = -1;
  close_reason_.clear();
  error_.clear();
  auto parsed = parse_url(url);
  if (!parsed) {
    error_ = "not a ws:// or wss:// address";
    return false;
  }
  auto link = std::make_unique<Link>();
  link->inbound_buffer = inbound_buffer_;
  link->max_packets = max_packets_;
  // Keeps run() from returning while nothing is pending, as during a name lookup on a thread of
  // its own.
  link->work.emplace(link->ioc->get_executor());
  try {
    // Making a TLS context can fail inside OpenSSL, which Asio reports by throwing.
    if (parsed->tls) {
      Http::init();
      link->conn = ws_detail::make_tls_conn(link.get(), std::move(*parsed), headers, ca_file_);
    } else {
      link->conn = ws_detail::make_plain_conn(link.get(), std::move(*parsed), headers, ca_file_);
    }
    net::post(*link->ioc, [conn = link->conn] { conn->start(); });
    link->thread = std::thread([l = link.get()] {
      for (;;) {
        try {
          l->ioc->run();
          return;
        } catch (const std::exception& e) {
          // Nothing here throws by design; should a library call do so, the connection ends.
          l->report_end(-1, "", e.what());
        }
      }
    });
  } catch (const std::exception& e) {
    error_ = std::string("cannot start the connection: ") + e.what();
    return false;
  }
  link_ = std::move(link);
  {
    std::lock_guard lock(g_running_mutex);
    g_running.push_back(link_.get());
  }
  state_ = State::connecting;
  peer_.clear();
  return true;
}

void WebSocket::close_all(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // Held throughout, so that no link is freed while it is waited on; a main thread that stops a
  // connection meanwhile waits at most `wait`.
  std::lock_guard lock(g_running_mutex);
  // Every close is posted before the first wait, so the handshakes overlap and share one deadline:
  // three links with a `wait` of 500 ms are waited on for 500 ms at most, not 1500.
  for (Link* l : g_running) net::post(*l->ioc, [conn = l->conn] { conn->close(1000, ""); });
  for (Link* l : g_running) {
    std::unique_lock ended(l->inbox_mutex);
    l->ended_cv.wait_until(ended, until, [l] { return l->ended; });
  }
}

void WebSocket::poll() {
  if (!link_ || state_ == State::closed) return;
  // One lock covers packets and end, so when the state becomes closed, whatever arrived before is
  // already in packets_. An opening and an end between two polls pass through open to closed here,
  // which still sets peer_.
  std::lock_guard lock(link_->inbox_mutex);
  while (!link_->inbox.empty()) {
    packets_.push_back(std::move(link_->inbox.front()));
    link_->inbox.pop_front();
  }
  if (link_->opened && state_ == State::connecting) {
    state_ = State::open;
    peer_ = link_->peer;
  }
  if (link_->ended) {
    state_ = State::closed;
    close_code_ = link_->code;
    close_reason_ = link_->reason;
    error_ = link_->error;
  }
}

WebSocket::Packet WebSocket::take() {
  if (packets_.empty()) return Packet{{}, true};
  Packet p = std::move(packets_.front());
  packets_.pop_front();
  // Counted down here and not in poll, so that the limits also cover packets moved to packets_ but
  // not yet taken.
  if (link_) {
    link_->unread_bytes -= p.bytes.size();
    link_->unread_count -= 1;
  }
  return p;
}

std::size_t WebSocket::unsent() const { return link_ ? link_->unsent_bytes.load() : 0; }

bool WebSocket::send_text(std::string_view text) {
  if (state_ != State::open || !link_) return false;
  Packet p{std::vector<std::uint8_t>(text.begin(), text.end()), true};
  // Added before the post, because the network thread subtracts it once the packet is written or
  // dropped and must not do so first.
  link_->unsent_bytes += p.bytes.size();
  net::post(*link_->ioc, [conn = link_->conn, p = std::move(p)]() mutable { conn->send(std::move(p)); });
  return true;
}

bool WebSocket::send_binary(std::span<const std::uint8_t> bytes) {
  if (state_ != State::open || !link_) return false;
  Packet p{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false};
  link_->unsent_bytes += p.bytes.size();
  net::post(*link_->ioc, [conn = link_->conn, p = std::move(p)]() mutable { conn->send(std::move(p)); });
  return true;
}

void WebSocket::close(int code, std::string_view reason) {
  if (!link_ || (state_ != State::connecting && state_ != State::open)) return;
  // Set at once, so that later sends are refused; from here poll moves it only to closed.
  state_ = State::closing;
  net::post(*link_->ioc, [conn = link_->conn, code, r = std::string(reason)]() mutable {
    conn->close(code, std::move(r));
  });
}

}  // namespace kiv
