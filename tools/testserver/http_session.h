#pragma once
// One HTTP connection of the test server: reads requests (headers and bodies capped), answers
// them, and hands a WebSocket upgrade over to a `WsSession`. `Stream` is beast::tcp_stream, or
// beast::ssl_stream over it when the server runs with TLS.
//
// Paths: "/status" (the place's status.json); any other GET path is a file of the place folder,
// gzip-encoded when the request accepts it and the file is at least `kGzipFrom` bytes; "/ws" is
// the game session's WebSocket. For tests:
//   /test/echo                 POST (or GET) answers the request body; as a WebSocket, echoes
//   /test/headers              the request's headers as a JSON object (names in lower case)
//   /test/stall?ms=N           answers "late" after N ms (at most 60000)
//   /test/redirect?to=/PATH    302 to a path of this server
//   /test/close?code=N&reason=TEXT   WebSocket that closes at once with that code and reason
//   /test/drop                 WebSocket that drops the connection without a close frame
//   /test/session/...          controls of the open game sessions (session_route.h)
//   /test/flood...             answers too large to take, also as "/status" (flood.h)
//   /test/status/stall...      "/status" requests that get no answer (status_stall.h)
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "flood.h"
#include "place.h"

namespace kiv::testserver {

inline constexpr std::size_t kMaxBody = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHeader = std::size_t{16} << 10;
inline constexpr std::size_t kGzipFrom = 1024;

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, const Place& place);
  void run();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void read_next();
  void on_read(boost::beast::error_code ec);
  void handle(Request req);
  void reply(Response res);
  void fail(boost::beast::http::status status, const char* text);
  void end();
  void flood(FloodAsk ask, unsigned version);
  void endless(std::uint64_t sent);

  Stream stream_;
  const Place& place_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  boost::asio::steady_timer stall_;
  std::shared_ptr<Response> out_;     // the answer being written
  std::shared_ptr<std::string> raw_;  // bytes being written by hand (an endless body)
};

}  // namespace kiv::testserver
