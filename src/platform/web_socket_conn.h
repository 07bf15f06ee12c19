/*
 * Runs one connection as a chain of asynchronous steps on the network thread: start, on_resolved,
 * on_connected, the TLS handshake where there is one, the WebSocket handshake, then a read loop
 * and a write loop side by side. The handlers of socket operations hold a shared pointer to the
 * connection, so it lives as long as one is pending. The flags and the outbox need no lock because
 * only that thread uses them once the connection has started; results reach the main thread
 * through the link.
 */
#pragma once
// The connection itself, over plain TCP or TLS. Included only by web_socket_plain.cpp and
// web_socket_tls.cpp, each of which builds one kind.

#include <netdb.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/web_socket_link.h"

namespace kiv::ws_detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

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
  // Takes the same argument as TlsContext, so that ConnOf initialises tls_ alike for both kinds.
  explicit NoTls(const std::string&) {}
};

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

  // A numeric host needs no lookup and goes straight to on_resolved, with a port that parse_url
  // has already held to 65535 or less.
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
    // Lets the post below work even when the link was freed during the lookup; the weak pointer
    // then finds no connection.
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
    // send_text and send_binary have already counted these bytes, so a packet dropped here must be
    // taken off again.
    if (!open_ || closing_ || ended_) {
      link_->unsent_bytes -= p.bytes.size();
      return;
    }
    outbox_.push_back(std::move(p));
    // Beast allows one write at a time; a running one picks this packet up when it completes.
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

  // The first end wins: a later error, such as that of an operation cut off by a close, changes
  // nothing.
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
    // One time limit for the whole list, whose addresses are tried in order until one connects.
    lowest.expires_after(kConnectTimeout);
    lowest.async_connect(
        eps, [self = this->shared_from_this()](boost::system::error_code ec, const tcp::endpoint& ep) {
          if (!ec) self->peer_ = ep;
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
      // Server name indication carries names only, so a numeric host is left out; the certificate
      // is checked against the host either way.
      if (addr_ec) SSL_set_tlsext_host_name(ssl, url_.host.c_str());
      ws_.next_layer().set_verify_callback(net::ssl::host_name_verification(url_.host));
      // Replaces what is left of the connect limit.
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
    // A quiet but living peer answers the pings, which keeps the idle time-out from ending the
    // connection.
    opt.keep_alive_pings = true;
    ws_.set_option(opt);
    ws_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, "kiv");
      // set replaces a field of the same name, so the caller's headers may override the user
      // agent.
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    // A single message over this size fails the read with message_too_big.
    ws_.read_message_max(link_->inbound_buffer);
    ws_.async_handshake(url_.host_header, url_.target,
                        [self = this->shared_from_this()](boost::system::error_code ec) {
                          if (self->ended_) return;
                          if (ec) {
                            self->finish(-1, "", "handshake: " + ec.message());
                            return;
                          }
                          self->open_ = true;
                          const auto& a = self->peer_.address();
                          // Reported before the first read, so that no packet can be in the inbox
                          // while the link is not yet marked opened. An IPv6 peer is given as
                          // "[::1]:8443".
                          self->link_->report_open((a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" +
                                                   std::to_string(self->peer_.port()));
                          self->read_next();
                        });
  }

  // One read at a time: on_read starts the next only after it has emptied the buffer, and none
  // after an error or a broken limit.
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
    // Both limits count this message too: with 8192 packets unread and a limit of 8192, the next
    // would make 8193 and closes the connection. take may lower the counters meanwhile, which only
    // leaves more room.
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
    // Left in place, these bytes would become the start of the next message.
    buffer_.consume(n);
    // Counted before the push: once pushed, the packet may be taken and subtracted by the main
    // thread, which would wrap a counter not yet raised.
    link_->unread_bytes += n;
    link_->unread_count += 1;
    link_->push(std::move(p));
    read_next();
  }

  // `why` is empty for a close the caller asked for and holds the error text when a limit was
  // broken; it decides what is reported at the end. Setting closing_ makes on_read ignore results
  // and keeps new writes from starting.
  void start_close(int code, std::string reason, std::string why) {
    if (closing_ || ended_) return;
    closing_ = true;
    // A write under way still reads the front packet; only what waits behind it is dropped.
    for (auto it = writing_ ? std::next(outbox_.begin()) : outbox_.begin(); it != outbox_.end(); ++it)
      link_->unsent_bytes -= it->bytes.size();
    // With packets of 10, 20 and 30 bytes queued and the first being written, 50 bytes have come
    // off unsent_bytes; the 10 stay until that write completes.
    outbox_.erase(writing_ ? std::next(outbox_.begin()) : outbox_.begin(), outbox_.end());
    websocket::close_reason cr(static_cast<websocket::close_code>(code));
    // A close frame holds at most 123 bytes of reason.
    cr.reason.assign(std::string_view(reason).substr(0, cr.reason.max_size()));
    ws_.async_close(cr,
                    [self = this->shared_from_this(), code, why = std::move(why)](boost::system::error_code) {
                      // Holds what the peer's close frame said, not what was sent.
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

  // Sends the front packet; the handler removes it and calls this again until the outbox is empty
  // or a close begins.
  void write_next() {
    if (outbox_.empty() || closing_ || ended_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(outbox_.front().text);
    // The buffer only points at the front packet's bytes. The packet stays until the handler
    // removes it, and push_back on a deque does not move existing elements.
    ws_.async_write(net::buffer(outbox_.front().bytes),
                    [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                      if (ec) {
                        // The read side sees the failure and reports it.
                        for (auto& p : self->outbox_) self->link_->unsent_bytes -= p.bytes.size();
                        self->outbox_.clear();
                        self->writing_ = false;
                        return;
                      }
                      if (!self->outbox_.empty()) {
                        self->link_->unsent_bytes -= self->outbox_.front().bytes.size();
                        self->outbox_.pop_front();
                      }
                      self->write_next();
                    });
  }

  // Not owned; valid in each handler because the link is freed only after the network thread has
  // been joined.
  WebSocket::Link* link_;
  Url url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::conditional_t<Tls, TlsContext, NoTls> tls_;  // before ws_, which keeps a reference
  Stream ws_;
  beast::flat_buffer buffer_;
  // While writing_ is set, the front packet is the one being written.
  std::deque<WebSocket::Packet> outbox_;
  bool open_ = false;
  bool closing_ = false;
  bool writing_ = false;
  bool ended_ = false;
  tcp::endpoint peer_;  // the address connected to
};

}  // namespace kiv::ws_detail
