#pragma once
// Hands the content paths of a request to the `FilesService`: "/files", "/test/files/<command>"
// and "/status" (the place's status with the content list's version in "files"). Answers that
// the service wants stalled or cut short are written here, on the session's stream.
#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "files_service.h"
#include "output.h"
#include "place.h"
#include "sessions.h"

namespace kiv::testserver {

// Writes an answer's body as one chunk and then `left` zero bytes in chunks of 64 KiB, until they
// are out or the client goes; then says how much of the tail went out and closes.
template <class Stream>
struct TailWriter : std::enable_shared_from_this<TailWriter<Stream>> {
  TailWriter(Stream& s, std::shared_ptr<void> k, std::uint64_t n) : stream(s), keep(std::move(k)), left(n) {}
  Stream& stream;
  std::shared_ptr<void> keep;
  std::uint64_t left;
  std::uint64_t sent = 0;
  std::string buffer;

  static std::string chunk(std::string_view bytes) {
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", bytes.size());
    return std::string(head) + std::string(bytes) + "\r\n";
  }
  void start(std::string head_and_body) {
    buffer = std::move(head_and_body);
    write();
  }
  void write() {
    boost::asio::async_write(stream, boost::asio::buffer(buffer),
                             [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
                               if (ec) return self->end("tail ended after ");
                               self->next();
                             });
  }
  void next() {
    if (left == 0) {
      if (buffer == "0\r\n\r\n") return end("tail sent ");
      buffer = "0\r\n\r\n";
      return write();
    }
    static const std::string zeros(std::size_t{64} << 10, '\0');
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    // The count goes up once a piece is handed to the socket; what sits in its buffers counts.
    sent += n;
    left -= n;
    buffer = chunk(std::string_view(zeros).substr(0, n));
    write();
  }
  void end(const char* what) {
    out_line(what + std::to_string(sent) + " bytes");
    boost::beast::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(stream).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

// True when the path was one of these and an answer is under way; `keep` holds the session
// alive until it is written, `reply` writes a whole answer and goes on with the connection.
template <class Stream, class Request, class Reply>
bool serve_files(Stream& stream, const std::string& path, Request& req,
                 const std::map<std::string, std::string>& query, const Place& place,
                 std::shared_ptr<void> keep, Reply reply) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  using Response = http::response<http::string_body>;
  auto& service = FilesService::shared();

  FilesService::Answer a;
  if (path == "/files" && req.method() == http::verb::post) {
    a = service.files(req.body());
  } else if (path.starts_with("/test/files/")) {
    a = service.command(std::string_view(path).substr(12), query);
  } else if (path == "/status" && req.method() == http::verb::get) {
    auto file = place.read("/status.json");
    if (!file) return false;
    auto j = nlohmann::json::parse(*file, nullptr, false);
    if (!j.is_object()) return false;
    auto f = j.find("files");
    std::optional<std::string> own;
    if (f != j.end() && f->is_string()) own = f->template get<std::string>();
    j["files"] = service.status(own);
    if (!Sessions::shared().hub.empty()) j["hub"] = {{"at", Sessions::shared().hub}};
    // What a launcher shows for a server without a hub: its map's name and who is on it.
    if (!j.contains("map")) j["map"] = "sample_town";
    if (!j.contains("players")) j["players"] = Sessions::shared().each([](GameLink&) {});
    a.type = "application/json";
    a.body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    return false;
  }

  Response res{static_cast<http::status>(a.status), req.version()};
  res.set(http::field::server, "kiv-testserver");
  res.set(http::field::content_type, a.type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(a.body);
  res.prepare_payload();

  auto send = [&stream, keep, reply, cut_at = a.cut_at, cut_ms = a.cut_ms,
               tail = a.tail](Response res) mutable {
    if (tail > 0 && cut_at < 0) {
      std::string raw =
          "HTTP/1.1 " + std::to_string(res.result_int()) + " " + std::string(res.reason()) + "\r\n";
      for (const auto& f : res)
        if (f.name() != beast::http::field::content_length && f.name() != beast::http::field::connection)
          raw += std::string(f.name_string()) + ": " + std::string(f.value()) + "\r\n";
      raw += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      if (!res.body().empty()) raw += TailWriter<Stream>::chunk(res.body());
      beast::get_lowest_layer(stream).expires_never();
      std::make_shared<TailWriter<Stream>>(stream, keep, tail)->start(std::move(raw));
      return;
    }
    if (cut_at < 0) return reply(std::move(res));
    // Only the head and the first `cut_at` body bytes go out; then the line goes dead.
    std::string raw =
        "HTTP/1.1 " + std::to_string(res.result_int()) + " " + std::string(res.reason()) + "\r\n";
    for (const auto& f : res) raw += std::string(f.name_string()) + ": " + std::string(f.value()) + "\r\n";
    raw += "\r\n";
    raw.append(res.body(), 0, static_cast<std::size_t>(std::min<std::int64_t>(cut_at, res.body().size())));
    auto bytes = std::make_shared<std::string>(std::move(raw));
    beast::get_lowest_layer(stream).expires_never();
    boost::asio::async_write(
        stream, boost::asio::buffer(*bytes), [&stream, keep, bytes, cut_ms](beast::error_code, std::size_t) {
          auto timer = std::make_shared<boost::asio::steady_timer>(stream.get_executor());
          timer->expires_after(std::chrono::milliseconds(cut_ms));
          timer->async_wait([&stream, keep, timer](beast::error_code) {
            beast::error_code ignored;
            auto& socket = beast::get_lowest_layer(stream).socket();
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
          });
        });
  };
  if (a.stall_ms <= 0) {
    send(std::move(res));
    return true;
  }
  // No read is out while stalling, so the stream's read time-out must not cut the wait short.
  beast::get_lowest_layer(stream).expires_never();
  auto timer = std::make_shared<boost::asio::steady_timer>(stream.get_executor());
  timer->expires_after(std::chrono::milliseconds(a.stall_ms));
  timer->async_wait([timer, send, res = std::move(res)](beast::error_code ec) mutable {
    if (!ec) send(std::move(res));
  });
  return true;
}

}  // namespace kiv::testserver
