#pragma once
// One WebSocket connection of the test server, in one of its modes:
//   game  — the session at "/ws": a hello is answered with the welcome; every message is logged
//           as "recv <kind>";
//   echo  — every message goes back as it came (text as text, binary as binary);
//   close — closes at once with the chosen code and reason, logged as "close <code>";
//   drop  — drops the connection at once without a close frame.
// A close that the client starts is logged as "peer-close <code> <reason>".
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>

#include "place.h"

namespace kiv::testserver {

enum class WsMode { game, echo, close, drop };

// `Next` is the layer under the WebSocket: beast::tcp_stream, or beast::ssl_stream over it.
template <class Next>
class WsSession : public std::enable_shared_from_this<WsSession<Next>> {
 public:
  WsSession(Next&& next, const Place& place, WsMode mode, int close_code = 1000,
            std::string close_reason = "");
  void run(boost::beast::http::request<boost::beast::http::string_body> req);

 private:
  void on_accept(boost::beast::error_code ec);
  void read_next();
  void on_read(boost::beast::error_code ec);
  void on_game_message();
  void write_text(std::string text);

  boost::beast::websocket::stream<Next> ws_;
  const Place& place_;
  WsMode mode_;
  int close_code_;
  std::string close_reason_;
  boost::beast::flat_buffer buffer_;
  std::string out_;  // the message being written
  bool welcomed_ = false;
};

}  // namespace kiv::testserver
