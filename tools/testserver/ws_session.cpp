#include "ws_session.h"

#include <algorithm>
#include <atomic>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "output.h"
#include "welcome.h"

namespace kiv::testserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Large enough for any test message; a bigger one closes the session with 1009.
constexpr std::size_t kMaxMessage = std::size_t{16} << 20;

std::atomic<int> next_player{1};

double server_now_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

template <class Next>
WsSession<Next>::WsSession(Next&& next, const Place& place, WsMode mode, int close_code,
                           std::string close_reason)
    : ws_(std::move(next)),
      place_(place),
      mode_(mode),
      close_code_(close_code),
      close_reason_(std::move(close_reason)) {}

template <class Next>
void WsSession<Next>::run(beast::http::request<beast::http::string_body> req) {
  // The WebSocket layer keeps its own time-outs from here on.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "kiv-testserver"); }));
  ws_.read_message_max(kMaxMessage);
  ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

template <class Next>
void WsSession<Next>::on_accept(beast::error_code ec) {
  if (ec) return;
  switch (mode_) {
    case WsMode::close:
      out_line("close " + std::to_string(close_code_));
      {
        websocket::close_reason cr(static_cast<websocket::close_code>(close_code_));
        cr.reason.assign(std::string_view(close_reason_).substr(0, cr.reason.max_size()));
        ws_.async_close(cr, [self = this->shared_from_this()](beast::error_code) {});
      }
      return;
    case WsMode::drop: {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    default:
      read_next();
  }
}

template <class Next>
void WsSession<Next>::read_next() {
  ws_.async_read(buffer_,
                 [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

template <class Next>
void WsSession<Next>::on_read(beast::error_code ec) {
  if (ec) {
    // A peer that closes and drops at once may fail the close reply, yet its frame was read.
    if (ec == websocket::error::closed || ws_.reason().code != websocket::close_code::none) {
      const auto& cr = ws_.reason();
      out_line(
          "peer-close " + std::to_string(static_cast<int>(cr.code)) +
          (cr.reason.empty() ? "" : " " + printable(std::string_view(cr.reason.data(), cr.reason.size()))));
    } else if (ec == websocket::error::message_too_big) {
      out_line("close 1009");  // the stream has sent it
    }
    return;
  }
  if (mode_ == WsMode::echo) {
    ws_.text(ws_.got_text());
    ws_.async_write(buffer_.data(), [self = this->shared_from_this()](beast::error_code e, std::size_t n) {
      if (e) return;
      self->buffer_.consume(n);
      self->read_next();
    });
    return;
  }
  on_game_message();
}

template <class Next>
void WsSession<Next>::on_game_message() {
  bool text = ws_.got_text();
  std::string data = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (!text) {
    out_line("recv binary");
    read_next();
    return;
  }
  json msg = json::parse(data, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("t") || !msg["t"].is_string()) {
    out_line("recv ?");
    read_next();
    return;
  }
  std::string kind = msg["t"].get<std::string>();
  out_line("recv " + printable(kind));
  if (kind == "hello" && !welcomed_) {
    welcomed_ = true;
    json base = json::object();
    if (auto file = place_.read("/welcome.json")) {
      base = json::parse(*file, nullptr, false);
      if (base.is_discarded()) base = json::object();
    }
    json w = make_welcome(base, msg, next_player.fetch_add(1), server_now_ms());
    write_text(w.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  read_next();
}

template <class Next>
void WsSession<Next>::write_text(std::string text) {
  out_ = std::move(text);
  ws_.text(true);
  ws_.async_write(net::buffer(out_), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
    if (!ec) self->read_next();
  });
}

template class WsSession<beast::tcp_stream>;
template class WsSession<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace kiv::testserver
