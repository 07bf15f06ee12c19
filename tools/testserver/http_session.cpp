#include "http_session.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "dev_files.h"
#include "dev_shapes.h"
#include "files_route.h"
#include "flood.h"
#include "gzip.h"
#include "output.h"
#include "session_route.h"
#include "status_stall.h"
#include "ws_session.h"

namespace kiv::testserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

// A client that sends nothing for this long loses its connection.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr int kMaxStallMs = 60000;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing for a malformed escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      if (c == '\0') return std::nullopt;
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    out += c;
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    std::size_t eq = item.find('=');
    auto k = percent_decode(item.substr(0, eq), true);
    auto v = percent_decode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
    if (k && v) out[*k] = *v;
  }
  return out;
}

int to_int(const std::map<std::string, std::string>& q, const std::string& key, int fallback) {
  auto it = q.find(key);
  if (it == q.end()) return fallback;
  int v = fallback;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  return ec == std::errc() && end == it->second.data() + it->second.size() ? v : fallback;
}

std::string_view content_type(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".json")) return "application/json";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  return "application/octet-stream";
}

// {"ok":true}, the answer of a test control that only sets something.
http::response<http::string_body> ok_answer(unsigned version, bool keep_alive) {
  http::response<http::string_body> r{http::status::ok, version};
  r.set(http::field::server, "kiv-testserver");
  r.set(http::field::content_type, "application/json");
  r.keep_alive(keep_alive);
  r.body() = R"({"ok":true})";
  r.prepare_payload();
  return r;
}

}  // namespace

template <class S>
constexpr bool kTls = !std::is_same_v<S, beast::tcp_stream>;

template <class Stream>
HttpSession<Stream>::HttpSession(Stream&& stream, const Place& place)
    : stream_(std::move(stream)), place_(place), stall_(stream_.get_executor()) {}

template <class Stream>
void HttpSession<Stream>::run() {
  net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
    if constexpr (kTls<Stream>) {
      beast::get_lowest_layer(self->stream_).expires_after(kReadTimeout);
      self->stream_.async_handshake(net::ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->read_next();
      });
    } else {
      self->read_next();
    }
  });
}

// Ends the connection after the last answer.
template <class Stream>
void HttpSession<Stream>::end() {
  if constexpr (kTls<Stream>) {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
  } else {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  }
}

template <class Stream>
void HttpSession<Stream>::read_next() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kMaxHeader));
  parser_->body_limit(kMaxBody);
  beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

template <class Stream>
void HttpSession<Stream>::on_read(beast::error_code ec) {
  if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
      ec == net::error::operation_aborted || ec == net::error::eof || ec == net::error::connection_reset ||
      ec == net::ssl::error::stream_truncated) {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return;
  }
  if (ec == http::error::body_limit) return fail(http::status::payload_too_large, "body too large");
  if (ec == http::error::header_limit)
    return fail(http::status::request_header_fields_too_large, "header too large");
  if (ec) return fail(http::status::bad_request, "bad request");
  handle(parser_->release());
}

template <class Stream>
void HttpSession<Stream>::fail(http::status status, const char* text) {
  Response res{status, 11};
  res.set(http::field::server, "kiv-testserver");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = text;
  res.prepare_payload();
  reply(std::move(res));
}

template <class Stream>
void HttpSession<Stream>::handle(Request req) {
  std::string_view target = req.target();
  std::size_t qpos = target.find('?');
  auto path = percent_decode(target.substr(0, qpos), false);
  auto query = parse_query(qpos == std::string_view::npos ? std::string_view() : target.substr(qpos + 1));
  if (!path || !path->starts_with('/')) return fail(http::status::bad_request, "bad path");

  if (beast::websocket::is_upgrade(req)) {
    WsMode mode;
    if (*path == "/ws")
      mode = WsMode::game;
    else if (*path == "/test/echo")
      mode = WsMode::echo;
    else if (*path == "/test/close")
      mode = WsMode::close;
    else if (*path == "/test/drop")
      mode = WsMode::drop;
    else if (*path == "/voice")
      mode = WsMode::bridge;
    else
      return fail(http::status::not_found, "not found");
    int code = to_int(query, "code", 1000);
    // The bridge's stand-in only learns whether a key came.
    if (mode == WsMode::bridge) code = query.count("k") && !query["k"].empty() ? 1 : 0;
    std::string reason = query.count("reason") ? query["reason"] : "";
    // The connection moves over to the WebSocket session; this one ends here.
    std::make_shared<WsSession<Stream>>(std::move(stream_), place_, mode, code, reason)->run(std::move(req));
    return;
  }

  // A status that never comes (status_stall.h).
  if (*path == "/test/status/stall") {
    StatusStall::shared().set(to_int(query, "ms", 1000), to_int(query, "times", 1));
    return reply(ok_answer(req.version(), req.keep_alive()));
  }
  if (*path == "/status")
    if (auto ms = StatusStall::shared().take()) {
      out_line("status stalled");
      beast::get_lowest_layer(stream_).expires_never();
      stall_.expires_after(std::chrono::milliseconds(*ms));
      stall_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->end();
      });
      return;
    }

  // Answers too large to take (flood.h), also in place of the status when a test asked for it.
  if (*path == "/test/flood" || *path == "/test/flood/status" ||
      (*path == "/status" && status_flood().kind != Flood::none)) {
    FloodAsk ask = status_flood();
    if (*path != "/status") {
      auto kind = flood_kind(query.count("kind") ? query["kind"] : "");
      std::uint64_t bytes = 0;
      const std::string& b = query["bytes"];
      auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bytes);
      if (!kind || ec != std::errc() || end != b.data() + b.size() || bytes > kFloodMost)
        return fail(http::status::bad_request, "bad flood");
      ask = {*kind, bytes};
    }
    if (*path == "/test/flood/status") {
      set_status_flood(ask);
      return reply(ok_answer(req.version(), req.keep_alive()));
    }
    return flood(ask, req.version());
  }

  // Developer files: only a request that carries the granted token reads them. The log says
  // whether the bearer line came and matched, never the token.
  if (path->starts_with("/dev/")) {
    const std::string& token = Sessions::shared().dev_token;
    const auto auth = req[http::field::authorization];
    const std::string_view got(auth.data(), auth.size());
    const char* bearer = got.empty() ? "none" : !token.empty() && got == "Bearer " + token ? "ok" : "wrong";
    out_line("recv http " + *path + " bearer " + bearer);
    if (std::string_view(bearer) != "ok") return fail(http::status::forbidden, "developer access required");
    std::optional<std::string> body;
    if (*path == "/dev/shapes")
      body = dev_shapes(Sessions::shared().solids, query);
    else
      body = dev_file(*path, place_);
    if (!body) return fail(http::status::not_found, "no such developer file");
    Response r{http::status::ok, req.version()};
    r.set(http::field::server, "kiv-testserver");
    r.set(http::field::content_type, "application/octet-stream");
    r.keep_alive(req.keep_alive());
    r.body() = std::move(*body);
    r.prepare_payload();
    return reply(std::move(r));
  }

  // The content list, "/files" and its test commands (files_route.h).
  if (serve_files(stream_, *path, req, query, place_, this->shared_from_this(),
                  [self = this->shared_from_this()](Response r) { self->reply(std::move(r)); }))
    return;

  // The game sessions' test controls (session_route.h).
  if (auto a = session_control(*path, req.method() == http::verb::post, req.body(), query)) {
    Response r{static_cast<http::status>(a->status), req.version()};
    r.set(http::field::server, "kiv-testserver");
    r.set(http::field::content_type, "application/json");
    r.keep_alive(req.keep_alive());
    r.body() = std::move(a->body);
    r.prepare_payload();
    return reply(std::move(r));
  }

  Response res{http::status::ok, req.version()};
  res.set(http::field::server, "kiv-testserver");
  res.keep_alive(req.keep_alive());
  bool is_get = req.method() == http::verb::get;
  bool is_post = req.method() == http::verb::post;
  if (!is_get && !is_post) return fail(http::status::method_not_allowed, "method not allowed");

  if (*path == "/test/echo") {
    auto type = req[http::field::content_type];
    res.set(http::field::content_type, type.empty() ? std::string_view("application/octet-stream") : type);
    res.body() = std::move(req.body());
  } else if (!is_get) {
    return fail(http::status::method_not_allowed, "method not allowed");
  } else if (*path == "/test/headers") {
    json h = json::object();
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      h[name] = std::string(f.value());
    }
    res.set(http::field::content_type, "application/json");
    res.body() = h.dump(-1, ' ', false, json::error_handler_t::replace);
  } else if (*path == "/test/stall") {
    int ms = std::clamp(to_int(query, "ms", 1000), 0, kMaxStallMs);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "late";
    res.prepare_payload();
    // No read is out while stalling, so the stream's read time-out must not cut the wait short.
    beast::get_lowest_layer(stream_).expires_never();
    stall_.expires_after(std::chrono::milliseconds(ms));
    stall_.async_wait([self = this->shared_from_this(), res = std::move(res)](beast::error_code ec) mutable {
      if (!ec) self->reply(std::move(res));
    });
    return;
  } else if (*path == "/test/redirect") {
    std::string to = query.count("to") ? query["to"] : "/";
    if (!to.starts_with('/') || to.starts_with("//") || to.find_first_of("\r\n") != std::string::npos)
      to = "/";
    res.result(http::status::found);
    res.set(http::field::location, to);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "moved";
  } else {
    std::string file_path = *path == "/status" ? "/status.json" : *path;
    auto file = place_.read(file_path);
    if (!file) return fail(http::status::not_found, "not found");
    res.set(http::field::content_type, content_type(file_path));
    if (file->size() >= kGzipFrom && accepts_gzip(req[http::field::accept_encoding])) {
      if (auto packed = gzip(*file)) {
        res.set(http::field::content_encoding, "gzip");
        *file = std::move(*packed);
      }
    }
    res.set(http::field::vary, "Accept-Encoding");
    res.body() = std::move(*file);
  }
  res.prepare_payload();
  reply(std::move(res));
}

template <class Stream>
void HttpSession<Stream>::flood(FloodAsk ask, unsigned version) {
  out_line(std::string("flood ") + flood_name(ask.kind) + " " + std::to_string(ask.bytes));
  if (ask.kind == Flood::endless) {
    raw_ = std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nServer: kiv-testserver\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
    net::async_write(stream_, net::buffer(*raw_),
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->endless(0);
                     });
    return;
  }
  Response res{http::status::ok, version};
  res.set(http::field::server, "kiv-testserver");
  res.set(http::field::content_type, "application/json");
  res.keep_alive(false);
  res.body() = flood_body(ask);
  if (ask.kind == Flood::bomb) res.set(http::field::content_encoding, "gzip");
  if (ask.kind == Flood::chunked)
    res.chunked(true);
  else
    res.prepare_payload();
  reply(std::move(res));
}

template <class Stream>
void HttpSession<Stream>::endless(std::uint64_t sent) {
  static const std::string chunk = [] {
    constexpr std::size_t n = 64 << 10;
    std::ostringstream head;
    head << std::hex << n << "\r\n";
    return head.str() + std::string(n, ' ') + "\r\n";
  }();
  if (sent >= kEndlessMost) {
    raw_ = std::make_shared<std::string>("0\r\n\r\n");
    net::async_write(stream_, net::buffer(*raw_),
                     [self = this->shared_from_this()](beast::error_code, std::size_t) { self->end(); });
    return;
  }
  // A client that stops reading ends the stream once a write has waited this long.
  beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
  net::async_write(stream_, net::buffer(chunk),
                   [self = this->shared_from_this(), sent](beast::error_code ec, std::size_t n) {
                     if (ec) {
                       out_line("flood ended after " + std::to_string(sent) + " bytes");
                       return;
                     }
                     self->endless(sent + n);
                   });
}

template <class Stream>
void HttpSession<Stream>::reply(Response res) {
  out_ = std::make_shared<Response>(std::move(res));
  beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
  http::async_write(stream_, *out_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
    bool keep = self->out_->keep_alive();
    self->out_.reset();
    if (ec) return;
    if (!keep) {
      self->end();
      return;
    }
    self->read_next();
  });
}

template class HttpSession<beast::tcp_stream>;
template class HttpSession<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace kiv::testserver
