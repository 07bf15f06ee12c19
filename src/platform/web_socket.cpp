#include "platform/web_socket.h"

#include <netdb.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kiv {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Bounds the opening handshake (TLS and WebSocket) and the close handshake.
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
// A peer that sends nothing, not even an answer to our keep-alive ping, for this long is dead.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// How long the destructor waits for a close handshake before it simply stops the thread.
constexpr auto kDestroyWait = std::chrono::seconds(1);

struct Url {
  bool tls = false;
  std::string host;         // without brackets
  std::string host_header;  // as the Host line names it
  std::string port;
  std::string target;
};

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
  for (char c : u.target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  if (!port.empty() && (port.size() > 5 || std::stoi(std::string(port)) > 65535)) return std::nullopt;
  std::string bracketed = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  u.host_header = port.empty() ? bracketed : bracketed + ":" + std::string(port);
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  return u;
}

// Peers are checked against the system's authorities and the extra file, if any.
struct TlsContext {
  net::ssl::context ctx{net::ssl::context::tls_client};
  explicit TlsContext(const std::string& ca_file) {
    boost::system::error_code ec;
    ctx.set_default_verify_paths(ec);
    if (!ca_file.empty()) ctx.load_verify_file(ca_file, ec);
    ctx.set_verify_mode(net::ssl::verify_peer, ec);
  }
};
struct NoTls {
  explicit NoTls(const std::string&) {}
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual void start() = 0;
  virtual void send(WebSocket::Packet p) = 0;
  virtual void close(int code, std::string reason) = 0;
};

}  // namespace

// Shared by the main thread and the network thread. The limits are fixed before the thread
// starts; everything the network thread reports goes through the inbox.
struct WebSocket::Link {
  std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(1);
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<Conn> conn;  // network thread only, once started

  std::size_t inbound_buffer = 0;
  std::size_t max_packets = 0;
  // Packets received and not yet taken by the main thread, wherever they wait.
  std::atomic<std::size_t> unread_bytes{0};
  std::atomic<std::size_t> unread_count{0};

  std::mutex inbox_mutex;  // guards the fields below
  std::condition_variable ended_cv;
  std::deque<Packet> inbox;
  bool opened = false;
  bool ended = false;
  int code = -1;
  std::string reason;
  std::string error;

  void report_open() {
    std::lock_guard lock(inbox_mutex);
    opened = true;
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

namespace {

template <bool Tls>
class ConnOf final : public Conn, public std::enable_shared_from_this<ConnOf<Tls>> {
  using Lowest = beast::tcp_stream;
  using Next = std::conditional_t<Tls, beast::ssl_stream<Lowest>, Lowest>;
  using Stream = websocket::stream<Next>;

 public:
  ConnOf(WebSocket::Link* link, Url url, std::vector<std::pair<std::string, std::string>> headers,
         const std::string& ca_file)
      : link_(link),
        url_(std::move(url)),
        headers_(std::move(headers)),
        tls_(ca_file),
        ws_(make_stream(*link->ioc, tls_)) {}

  void start() override {
    boost::system::error_code ec;
    auto address = net::ip::make_address(url_.host, ec);
    if (!ec) {
      std::vector<tcp::endpoint> eps{
          tcp::endpoint(address, static_cast<unsigned short>(std::stoi(url_.port)))};
      on_resolved(std::move(eps), "");
      return;
    }
    // getaddrinfo may block for a long time on a broken network. It runs on a detached thread
    // that only holds the io_context, so that neither closing nor destroying ever waits for it.
    std::weak_ptr<ConnOf> weak = this->shared_from_this();
    std::shared_ptr<net::io_context> ioc = link_->ioc;
    try {
      std::thread([weak, ioc, host = url_.host, port = url_.port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        std::vector<tcp::endpoint> eps;
        for (addrinfo* a = found; a; a = a->ai_next) {
          tcp::endpoint ep;
          if (a->ai_addrlen <= ep.capacity()) {
            std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
            ep.resize(a->ai_addrlen);
            eps.push_back(ep);
          }
        }
        if (found) ::freeaddrinfo(found);
        std::string err = rc == 0 ? "" : std::string("resolve: ") + ::gai_strerror(rc);
        net::post(*ioc, [weak, eps = std::move(eps), err = std::move(err)]() mutable {
          if (auto self = weak.lock()) self->on_resolved(std::move(eps), err);
        });
      }).detach();
    } catch (const std::system_error& e) {
      finish(-1, "", std::string("resolve: ") + e.what());
    }
  }

  void send(WebSocket::Packet p) override {
    if (!open_ || closing_ || ended_) return;
    outbox_.push_back(std::move(p));
    if (!writing_) write_next();
  }

  void close(int code, std::string reason) override {
    if (ended_) return;
    if (!open_) {
      // Abandon the attempt; handlers still out end with errors that nobody reports.
      finish(-1, "", "closed before the connection opened");
      boost::system::error_code ec;
      beast::get_lowest_layer(ws_).socket().close(ec);
      return;
    }
    start_close(code, std::move(reason), "");
  }

 private:
  static Stream make_stream(net::io_context& ioc, TlsContext& tls) { return Stream(ioc, tls.ctx); }
  static Stream make_stream(net::io_context& ioc, NoTls&) { return Stream(ioc); }

  void finish(int code, std::string reason, std::string error) {
    if (ended_) return;
    ended_ = true;
    link_->report_end(code, std::move(reason), std::move(error));
  }

  void on_resolved(std::vector<tcp::endpoint> eps, const std::string& err) {
    if (ended_) return;
    if (!err.empty() || eps.empty()) {
      finish(-1, "", err.empty() ? "resolve: no address" : err);
      return;
    }
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.expires_after(kConnectTimeout);
    lowest.async_connect(
        eps, [self = this->shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
          self->on_connected(ec);
        });
  }

  void on_connected(boost::system::error_code ec) {
    if (ended_) return;
    if (ec) {
      finish(-1, "", "connect: " + ec.message());
      return;
    }
    if constexpr (Tls) {
      SSL* ssl = ws_.next_layer().native_handle();
      boost::system::error_code addr_ec;
      net::ip::make_address(url_.host, addr_ec);
      if (addr_ec) SSL_set_tlsext_host_name(ssl, url_.host.c_str());
      ws_.next_layer().set_verify_callback(net::ssl::host_name_verification(url_.host));
      beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
      ws_.next_layer().async_handshake(net::ssl::stream_base::client,
                                       [self = this->shared_from_this()](boost::system::error_code e) {
                                         if (self->ended_) return;
                                         if (e) {
                                           self->finish(-1, "", "tls: " + e.message());
                                           return;
                                         }
                                         self->handshake();
                                       });
    } else {
      handshake();
    }
  }

  void handshake() {
    // From here on the WebSocket layer's own time-outs apply.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = kHandshakeTimeout;
    opt.idle_timeout = kIdleTimeout;
    opt.keep_alive_pings = true;
    ws_.set_option(opt);
    ws_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, "kiv");
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws_.read_message_max(link_->inbound_buffer);
    ws_.async_handshake(url_.host_header, url_.target,
                        [self = this->shared_from_this()](boost::system::error_code ec) {
                          if (self->ended_) return;
                          if (ec) {
                            self->finish(-1, "", "handshake: " + ec.message());
                            return;
                          }
                          self->open_ = true;
                          self->link_->report_open();
                          self->read_next();
                        });
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(boost::system::error_code ec) {
    if (ended_ || closing_) return;  // a close under way reports when it ends
    if (ec) {
      if (ec == websocket::error::closed) {
        const auto& cr = ws_.reason();
        int code = cr.code == websocket::close_code::none ? 1005 : static_cast<int>(cr.code);
        finish(code, std::string(cr.reason.c_str()), "");
      } else if (ec == websocket::error::message_too_big) {
        // The stream has already sent 1009 to the peer and torn the connection down.
        finish(1009, "", "an inbound message is larger than the inbound buffer");
      } else {
        finish(-1, "", ec.message());
      }
      return;
    }
    std::size_t n = buffer_.size();
    if (link_->unread_count.load() + 1 > link_->max_packets) {
      start_close(1008, "", "more inbound packets than the queue holds");
      return;
    }
    if (link_->unread_bytes.load() + n > link_->inbound_buffer) {
      start_close(1009, "", "more unread inbound bytes than the inbound buffer holds");
      return;
    }
    WebSocket::Packet p;
    p.text = ws_.got_text();
    auto data = buffer_.cdata();
    const auto* bytes = static_cast<const std::uint8_t*>(data.data());
    p.bytes.assign(bytes, bytes + n);
    buffer_.consume(n);
    link_->unread_bytes += n;
    link_->unread_count += 1;
    link_->push(std::move(p));
    read_next();
  }

  void start_close(int code, std::string reason, std::string why) {
    if (closing_ || ended_) return;
    closing_ = true;
    // A write under way still reads the front packet; only what waits behind it is dropped.
    outbox_.erase(writing_ ? std::next(outbox_.begin()) : outbox_.begin(), outbox_.end());
    websocket::close_reason cr(static_cast<websocket::close_code>(code));
    // A close frame holds at most 123 bytes of reason.
    cr.reason.assign(std::string_view(reason).substr(0, cr.reason.max_size()));
    ws_.async_close(cr,
                    [self = this->shared_from_this(), code, why = std::move(why)](boost::system::error_code) {
                      const auto& cr = self->ws_.reason();
                      if (!why.empty()) {
                        // We ended it for a limit: our code tells why.
                        self->finish(code, "", why);
                      } else if (cr.code != websocket::close_code::none) {
                        self->finish(static_cast<int>(cr.code), std::string(cr.reason.c_str()), "");
                      } else {
                        self->finish(-1, "", "the peer did not answer the close");
                      }
                      boost::system::error_code ec;
                      beast::get_lowest_layer(self->ws_).socket().close(ec);
                    });
  }

  void write_next() {
    if (outbox_.empty() || closing_ || ended_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(outbox_.front().text);
    ws_.async_write(net::buffer(outbox_.front().bytes),
                    [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                      if (ec) {
                        // The read side sees the failure and reports it.
                        self->outbox_.clear();
                        self->writing_ = false;
                        return;
                      }
                      if (!self->outbox_.empty()) self->outbox_.pop_front();
                      self->write_next();
                    });
  }

  WebSocket::Link* link_;
  Url url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::conditional_t<Tls, TlsContext, NoTls> tls_;  // before ws_, which keeps a reference
  Stream ws_;
  beast::flat_buffer buffer_;
  std::deque<WebSocket::Packet> outbox_;
  bool open_ = false;
  bool closing_ = false;
  bool writing_ = false;
  bool ended_ = false;
};

}  // namespace

WebSocket::WebSocket() = default;

WebSocket::~WebSocket() {
  if (link_ && state_ != State::closed) {
    if (state_ != State::closing) close(1001);
    std::unique_lock lock(link_->inbox_mutex);
    link_->ended_cv.wait_for(lock, kDestroyWait, [&] { return link_->ended; });
  }
  stop_thread();
}

void WebSocket::stop_thread() {
  if (!link_) return;
  link_->work.reset();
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
  link->work.emplace(link->ioc->get_executor());
  try {
    // Making a TLS context can fail inside OpenSSL, which Asio reports by throwing.
    if (parsed->tls)
      link->conn = std::make_shared<ConnOf<true>>(link.get(), std::move(*parsed), headers, ca_file_);
    else
      link->conn = std::make_shared<ConnOf<false>>(link.get(), std::move(*parsed), headers, ca_file_);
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
  state_ = State::connecting;
  return true;
}

void WebSocket::poll() {
  if (!link_ || state_ == State::closed) return;
  std::lock_guard lock(link_->inbox_mutex);
  while (!link_->inbox.empty()) {
    packets_.push_back(std::move(link_->inbox.front()));
    link_->inbox.pop_front();
  }
  if (link_->opened && state_ == State::connecting) state_ = State::open;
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
  if (link_) {
    link_->unread_bytes -= p.bytes.size();
    link_->unread_count -= 1;
  }
  return p;
}

bool WebSocket::send_text(std::string_view text) {
  if (state_ != State::open || !link_) return false;
  Packet p{std::vector<std::uint8_t>(text.begin(), text.end()), true};
  net::post(*link_->ioc, [conn = link_->conn, p = std::move(p)]() mutable { conn->send(std::move(p)); });
  return true;
}

bool WebSocket::send_binary(std::span<const std::uint8_t> bytes) {
  if (state_ != State::open || !link_) return false;
  Packet p{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false};
  net::post(*link_->ioc, [conn = link_->conn, p = std::move(p)]() mutable { conn->send(std::move(p)); });
  return true;
}

void WebSocket::close(int code, std::string_view reason) {
  if (!link_ || (state_ != State::connecting && state_ != State::open)) return;
  state_ = State::closing;
  net::post(*link_->ioc, [conn = link_->conn, code, r = std::string(reason)]() mutable {
    conn->close(code, std::move(r));
  });
}

}  // namespace kiv
